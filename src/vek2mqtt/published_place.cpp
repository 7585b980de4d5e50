// The bridge's memory of where it published.
#include "published_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "mqtt_options.h"

namespace {

std::string file_of(const std::string& dir) { return dir + "/published"; }

}  // namespace

std::optional<PublishedPlace> read_published_place(const std::string& dir) {
    std::ifstream in(file_of(dir));
    if (!in.good()) return std::nullopt;
    PublishedPlace place;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "broker")
            place.broker = value;
        else if (key == "topic")
            place.topic = value;
        else if (key == "node")
            place.node = value;
        else
            return std::nullopt;
    }
    std::string why;
    MqttBrokerAddress address;
    if (!mqtt_parse_broker(place.broker, &address, &why) ||
        !mqtt_check_topic_base(place.topic, &why) || !mqtt_check_node(place.node, &why))
        return std::nullopt;
    return place;
}

bool write_published_place(const std::string& dir, const PublishedPlace& place, std::string* why) {
    const std::string path = file_of(dir);
    const std::string temporary = path + ".new";
    const std::string text =
        "broker=" + place.broker + "\ntopic=" + place.topic + "\nnode=" + place.node + "\n";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = written ? 0 : (errno != 0 ? errno : EIO);
    const bool closed = close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        *why = path + ": " + std::strerror(written && closed ? errno : error);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
