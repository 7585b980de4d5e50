// The settings file's "[Link]" lists, and the strings the scan accepts from all three lists.
#include "maker_lists.h"

#include <algorithm>

#include "config_store.h"
#include "settings_session.h"
#include "vek_build_config.h"

namespace {

constexpr const char* kLink = "Link";
constexpr const char* kManufacturer = "Manufacturer";
constexpr const char* kDeclined = "Declined";

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<std::string> settings_manufacturer_names() {
    return config_list_items(settings_store(), kLink, nullptr, kManufacturer);
}

std::vector<std::string> declined_manufacturer_names() {
    return config_list_items(settings_store(), kLink, nullptr, kDeclined);
}

std::vector<std::string> accepted_manufacturer_names() {
    static constexpr const char* kBuiltin[] = VEK_MANUFACTURER_NAMES_INIT;
    std::vector<std::string> names;
    const auto add = [&names](const std::string& name) {
        if (!contains(names, name)) names.push_back(name);
    };
    for (const char* const* p = kBuiltin; *p != nullptr; ++p) add(*p);
    for (const std::string& name : system_manufacturer_names()) add(name);
    for (const std::string& name : settings_manufacturer_names()) add(name);
    return names;
}

bool accept_manufacturer_name(const std::string& name) {
    ConfigStore* s = settings_store();
    if (!s || !manufacturer_name_recordable(name)) return false;
    if (!config_list_add(s, kLink, nullptr, kManufacturer, name)) return false;
    config_list_remove(s, kLink, nullptr, kDeclined, name);
    return true;
}

bool decline_manufacturer_name(const std::string& name) {
    ConfigStore* s = settings_store();
    if (!s || !manufacturer_name_recordable(name)) return false;
    return config_list_add(s, kLink, nullptr, kDeclined, name);
}
