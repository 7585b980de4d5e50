// Pieces shared by the link sources and nobody else.
#pragma once

#include <hidapi/hidapi.h>

#include <cstddef>
#include <cstdint>

namespace vek_link_detail {

// The little-endian fields of the reports.
inline uint16_t get_le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get_le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_le32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Records the text of a failure; the text must be a string constant.
void set_last_error(const char* text);

// hidapi's feature-report calls, with a null handle or buffer answering as a failed
// transfer (-1) instead of reaching the library.
int get_feature(hid_device* dev, unsigned char* buf, std::size_t length);
int send_feature(hid_device* dev, const unsigned char* buf, std::size_t length);

}  // namespace vek_link_detail
