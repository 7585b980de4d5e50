// Where the bridge published last: its broker, Topic and Node, kept in a small file of its
// state folder (--state-dir; /var/lib/vek2mqtt for the service). A start with another Node or
// Topic on the same broker finds there the place an earlier run left, and clears it, as a
// reload that changes them does at once.
#pragma once

#include <optional>
#include <string>

struct PublishedPlace {
    std::string broker;  // the Broker URL as given
    std::string topic;
    std::string node;
    bool operator==(const PublishedPlace& other) const {
        return broker == other.broker && topic == other.topic && node == other.node;
    }
};

// DIR/published: "broker=", "topic=" and "node=" lines. nullopt when the file is missing,
// cannot be read, or holds a value the settings would refuse.
std::optional<PublishedPlace> read_published_place(const std::string& dir);

// Written whole: a temporary file renamed over the old one. False with why.
bool write_published_place(const std::string& dir, const PublishedPlace& place, std::string* why);
