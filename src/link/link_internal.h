// Pieces shared by the link sources and nobody else.
#pragma once

#include <hidapi/hidapi.h>

#include <cstddef>

namespace vek_link_detail {

// Records the text of a failure; the text must be a string constant.
void set_last_error(const char* text);

// hidapi's feature-report calls, with a null handle or buffer answering as a failed
// transfer (-1) instead of reaching the library.
int get_feature(hid_device* dev, unsigned char* buf, std::size_t length);
int send_feature(hid_device* dev, const unsigned char* buf, std::size_t length);

}  // namespace vek_link_detail
