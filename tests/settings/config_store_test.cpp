// The store's operations: look-ups, numbers, lists, setters and what they refuse, the
// writer's layout, and the round trip of written files through the reader.
#include "config_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "config_store_internal.h"

namespace {

ConfigStorePtr read_store(const std::string& text) {
    ConfigStorePtr store(config_new());
    EXPECT_TRUE(config_read_text(store.get(), text)) << config_error_message(store.get());
    return store;
}

TEST(ConfigGet, MissingAndEmptyReadTheSame) {
    auto store = read_store("[D a]\nempty =\nk = v\n[D b]\nk = w\n");
    const ConfigStore* s = store.get();
    EXPECT_STREQ(config_get(s, "D", "a", "k"), "v");
    EXPECT_STREQ(config_get(s, "D", nullptr, "k"), "v");  // first section of the type
    EXPECT_STREQ(config_get(s, "D", "c", "k"), "");
    EXPECT_STREQ(config_get(s, "X", "a", "k"), "");
    EXPECT_STREQ(config_get(s, "D", "a", "none"), "");
    EXPECT_STREQ(config_get_or(s, "D", "a", "empty", "def"), "def");
    EXPECT_STREQ(config_get_or(s, "D", "a", "none", "def"), "def");
    EXPECT_STREQ(config_get_or(s, "D", "b", "k", "def"), "w");
}

TEST(ConfigGet, QualifiedLookUpFallsBackToThePlainKey) {
    auto store = read_store(
        "[D a]\nLine = all\nLine:1 = one\nLine:2 =\nLine:05 = five\n[D b]\nLine:1 = x\n");
    struct Row {
        const char* name;
        const char* qualifier;
        const char* result;
    } rows[] = {
        {"a", "1", "one"}, {"a", "2", "all"}, {"a", "3", "all"}, {"a", "5", "all"},
        {"b", "1", "x"},   {"b", "2", "def"}, {"c", "1", "def"},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(config_get_qualified(store.get(), "D", r.name, "Line", r.qualifier, "def"),
                     r.result)
            << r.name << " " << r.qualifier;
}

TEST(ConfigGet, WholeTextNumbers) {
    struct Row {
        const char* text;  // a value as a file line gives it
        int32_t result;
    } rows[] = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"", 99},
        {"12a", 99},
        {"0x10", 99},
        {"-", 99},
        {"1 2", 99},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const Row& r : rows) {
        auto store = read_store(std::string("[D a]\nn = ") + r.text + "\n");
        EXPECT_EQ(config_get_long(store.get(), "D", "a", "n", 99), r.result) << r.text;
    }
    // Leading white space is allowed: a value whose first line is empty starts with a
    // line feed.
    auto store = read_store("[D a]\nn =\n+12\nq:x = 3\nq = 4\n");
    EXPECT_EQ(config_get_long(store.get(), "D", "a", "n", 99), 12);
    EXPECT_EQ(config_get_qualified_long(store.get(), "D", "a", "q", "x", 99), 3);
    EXPECT_EQ(config_get_qualified_long(store.get(), "D", "a", "q", "y", 99), 4);
    EXPECT_EQ(config_get_qualified_long(store.get(), "D", "a", "r", "y", 99), 99);
}

TEST(ConfigList, SplitsLikeTheListRule) {
    using V = std::vector<std::string>;
    struct Row {
        const char* text;
        V items;
    } rows[] = {
        {"", {""}},
        {"a,b", {"a", "b"}},
        {"a,", {"a", ""}},
        {" a , b ", {" a ", " b "}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"x\"y,z\"w", {"xy,zw"}},
        {"\"a\"b,c", {"ab", "c"}},
        {"\"unterminated,still one", {"unterminated,still one"}},
    };
    for (const Row& r : rows) EXPECT_EQ(config_split_list(r.text), r.items) << r.text;
}

TEST(ConfigSet, CreatesInOrderAndAddJoins) {
    ConfigStorePtr store(config_new());
    ConfigStore* s = store.get();
    EXPECT_TRUE(config_set(s, "D", "b", "k", "1  "));
    EXPECT_TRUE(config_set(s, "D", "a", "k", "x"));
    EXPECT_TRUE(config_set(s, "E", nullptr, "k", "y"));  // no section: one with the empty name
    EXPECT_TRUE(config_set(s, "E", nullptr, "j", "z"));  // the first section of E
    EXPECT_TRUE(config_add(s, "D", "b", "k", "2"));
    EXPECT_TRUE(config_add(s, "D", "b", "new", "3"));
    EXPECT_TRUE(config_add_long(s, "D", "b", "n", -42));
    EXPECT_TRUE(config_add_long(s, "D", "b", "n", 7));
    EXPECT_TRUE(config_add(s, "D", "a", "k", ""));
    EXPECT_EQ(config_write_text(s),
              "[D b]\n\nk = 1,2\nnew = 3\nn = -42,7\n\n\n"
              "[D a]\n\nk = x,\n\n\n"
              "[E ]\n\nk = y\nj = z\n\n\n");
    // Values stay in place while other keys are added.
    const char* held = config_get(s, "D", "a", "k");
    for (int i = 0; i < 100; ++i) config_set(s, "D", "a", ("x" + std::to_string(i)).c_str(), "v");
    EXPECT_STREQ(held, "x,");
}

TEST(ConfigSet, RemoveSection) {
    auto store = read_store("[D a]\nk = 1\n[D b]\nk = 2\n[E c]\nk = 3\n");
    ConfigStore* s = store.get();
    config_remove_section(s, "D", "zz");
    config_remove_section(s, "Q", "a");
    EXPECT_EQ(config_type_count(s), 2);
    config_remove_section(s, "D", "a");
    EXPECT_EQ(config_section_count(s, "D"), 1);
    EXPECT_STREQ(config_get(s, "D", nullptr, "k"), "2");
    config_remove_section(s, "D", nullptr);
    EXPECT_EQ(config_type_count(s), 1);
    EXPECT_EQ(config_section_count(s, "D"), 0);
    EXPECT_EQ(config_write_text(s), "[E c]\n\nk = 3\n\n\n");
    EXPECT_TRUE(config_set(s, "D", "a", "k", "again"));
    EXPECT_EQ(config_write_text(s), "[E c]\n\nk = 3\n\n\n[D a]\n\nk = again\n\n\n");
}

TEST(ConfigSet, ManySectionsAddedAndRemovedInRandomOrder) {
    // Sections are found by name after any mix of additions and removals.
    std::mt19937 rng(3);
    ConfigStorePtr store(config_new());
    ConfigStore* s = store.get();
    std::vector<int> live;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(
            config_set(s, "D", std::to_string(i).c_str(), "k", ("v" + std::to_string(i)).c_str()));
        live.push_back(i);
    }
    std::shuffle(live.begin(), live.end(), rng);
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < 1500; ++i)
            config_remove_section(s, "D", std::to_string(live[i]).c_str());
        live.erase(live.begin(), live.begin() + 1500);
        for (int i = 0; i < 1500; ++i) {
            int id = 10000 * (round + 1) + i;
            ASSERT_TRUE(config_set(s, "D", std::to_string(id).c_str(), "k",
                                   ("v" + std::to_string(id)).c_str()));
            live.push_back(id);
        }
        std::shuffle(live.begin(), live.end(), rng);
    }
    ASSERT_EQ(config_section_count(s, "D"), 3000);
    for (int id : live)
        ASSERT_EQ(config_get(s, "D", std::to_string(id).c_str(), "k"), "v" + std::to_string(id))
            << id;
    for (int id = 0; id < 1500; ++id) {
        bool is_live = std::find(live.begin(), live.end(), id) != live.end();
        EXPECT_EQ(std::string(config_get(s, "D", std::to_string(id).c_str(), "k")).empty(),
                  !is_live)
            << id;
    }
    ConfigStorePtr back(config_new());
    ASSERT_TRUE(config_read_text(back.get(), config_write_text(s)));
    EXPECT_EQ(config_write_text(back.get()), config_write_text(s));
}

// What the setters refuse: anything the reader would not read back as given.
TEST(ConfigSet, RefusesWhatTheReaderCannotReadBack) {
    struct Row {
        const char* what;
        const char* type;
        const char* name;
        std::string key;
        std::string text;
    } rows[] = {
        {"empty type", "", "a", "k", "v"},
        {"blank in type", "A B", "a", "k", "v"},
        {"] in type", "A]", "a", "k", "v"},
        {"blank in name", "D", "a b", "k", "v"},
        {"tab in name", "D", "a\tb", "k", "v"},
        {"] in name", "D", "a]", "k", "v"},
        {"empty key", "D", "a", "", "v"},
        {"key with a blank", "D", "a", "a b", "v"},
        {"key with a line feed", "D", "a", "a\nb", "v"},
        {"key starting with [", "D", "a", "[k", "v"},
        {"key starting with +", "D", "a", "+k", "v"},
        {"key starting with ;", "D", "a", ";k", "v"},
        {"key starting with #", "D", "a", "#k", "v"},
        {"key too long", "D", "a", std::string(1021, 'k'), "v"},
        {"line without comma too long", "D", "a", "k", std::string(1020, 'v')},
        {"continuation line too long", "D", "a", "k", "a\n" + std::string(1022, 'v')},
    };
    for (const Row& r : rows) {
        auto store = read_store("[D a]\nk = old\n");
        EXPECT_FALSE(config_set(store.get(), r.type, r.name, r.key.c_str(), r.text.c_str()))
            << r.what;
        EXPECT_FALSE(config_add(store.get(), r.type, r.name, r.key.c_str(), r.text.c_str()))
            << r.what;
        EXPECT_EQ(config_write_text(store.get()), "[D a]\n\nk = old\n\n\n") << r.what;
    }
    // Accepted forms close to the limits.
    ConfigStorePtr store(config_new());
    EXPECT_TRUE(config_set(store.get(), "D", "a", "a=b", "v"));
    EXPECT_TRUE(config_set(store.get(), "[D", "", "k[;#+", "v"));
    EXPECT_TRUE(config_set(store.get(), "D", "a", "k", std::string(1018, 'v').c_str()));
    // Joining past the limit would need a comma to split at; joining two long values
    // has one.
    EXPECT_TRUE(config_add(store.get(), "D", "a", "k", std::string(1018, 'w').c_str()));
}

// The value as stored is the value the file will give back.
TEST(ConfigSet, NormalisesWhiteSpaceTheWayTheFileWould) {
    struct Row {
        const char* text;
        const char* stored;
    } rows[] = {
        {"value  ", "value"},     {"  value", "value"}, {"\t a b ", "a b"}, {"a \r\nb", "a\nb"},
        {"a\n  b  \n", "a\n  b"}, {"  \n x", "\n x"},   {"a\n\n\n", "a"},   {" \t ", ""},
    };
    for (const Row& r : rows) {
        ConfigStorePtr store(config_new());
        ASSERT_TRUE(config_set(store.get(), "D", "a", "k", r.text)) << r.text;
        EXPECT_STREQ(config_get(store.get(), "D", "a", "k"), r.stored) << r.text;
        ConfigStorePtr back(config_new());
        ASSERT_TRUE(config_read_text(back.get(), config_write_text(store.get())));
        EXPECT_STREQ(config_get(back.get(), "D", "a", "k"), r.stored) << r.text;
    }
}

TEST(ConfigWrite, LayoutOfLineFeedsAndLongValues) {
    ConfigStorePtr store(config_new());
    ConfigStore* s = store.get();
    ASSERT_TRUE(config_set(s, "D", "a", "k", "one\n two\n\n;three"));
    ASSERT_TRUE(config_set(s, "D", "a", "e", "\nx"));
    EXPECT_EQ(config_write_text(s), "[D a]\n\nk = one\n+ two\n+\n+;three\ne = \n+x\n\n\n");

    // A long list value is split after commas into lines of the same key.
    std::string a(700, 'a'), b(700, 'b'), c(700, 'c');
    ConfigStorePtr list(config_new());
    ASSERT_TRUE(config_add(list.get(), "D", "a", "k", a.c_str()));
    ASSERT_TRUE(config_add(list.get(), "D", "a", "k", b.c_str()));
    ASSERT_TRUE(config_add(list.get(), "D", "a", "k", ("," + c).c_str()));
    std::string text = config_write_text(list.get());
    EXPECT_EQ(text, "[D a]\n\nk = " + a + "\nk = " + b + ",\nk = " + c + "\n\n\n");
    ConfigStorePtr back(config_new());
    ASSERT_TRUE(config_read_text(back.get(), text));
    EXPECT_EQ(std::string(config_get(back.get(), "D", "a", "k")), a + "," + b + ",," + c);
}

// Values that only the reader can make (joined lines, "key =value" with the line full)
// are written so that they read back the same.
TEST(ConfigWrite, ReaderMadeValuesReadBackTheSame) {
    const std::string full = "k =" + std::string(1019, 'v');  // 1022 characters
    const std::string key_only = std::string(1020, 'k') + " =";
    std::string texts[] = {
        "[D a]\n" + full + "\n",
        "[D a]\n" + full + "\n" + full + "\n" + full + "\n",
        "[D a]\nk = a\n+\nk = b\n",
        "[D a]\nk = a ,b\n+c, d\nk = ,\nk =\n",
        "[D a]\n" + key_only + "\n",
        "[D a]\nk = " + std::string(1018, 'x') + "\n+" + std::string(1021, 'y') + "\nk = z\n",
    };
    for (const std::string& text : texts) {
        ConfigStorePtr first = read_store(text);
        std::string written = config_write_text(first.get());
        ConfigStorePtr second = read_store(written);
        EXPECT_EQ(config_write_text(second.get()), written);
        std::string k = text.find(key_only) != std::string::npos ? key_only.substr(0, 1020) : "k";
        EXPECT_EQ(std::string(config_get(second.get(), "D", "a", k.c_str())),
                  std::string(config_get(first.get(), "D", "a", k.c_str())));
        for (size_t pos = 0, end; pos < written.size(); pos = end + 1) {
            end = written.find('\n', pos);
            EXPECT_LE(end - pos, kConfigMaxLineText);
        }
    }
}

// Random stores of keys and values that the setters accept, written and read back,
// hold the same sections, keys and values in the same order.
TEST(ConfigWrite, RoundTripProperty) {
    std::mt19937 rng(20261215);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::string name_chars = "abcXYZ019:=[+;#\"\\,.-_\xa0\xe9\xff";
    const std::string value_chars = "abc XYZ 019:=[]+;#\"\\,,,.\t\r\n\n\v\f\xa0\xe9\xff";
    auto word = [&](const std::string& chars, int max_len) {
        std::string w;
        int len = pick(max_len + 1);
        for (int i = 0; i < len; ++i)
            w += chars[static_cast<size_t>(pick(static_cast<int>(chars.size())))];
        return w;
    };
    int accepted = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        ConfigStorePtr store(config_new());
        struct Entry {
            std::string type, name, key, value;
        };
        std::vector<Entry> entries;
        int ops = 1 + pick(30);
        for (int i = 0; i < ops; ++i) {
            Entry e{"T" + word(name_chars, 3), word(name_chars, 4), word(name_chars, 6),
                    pick(10) == 0 ? word(value_chars, 2500) : word(value_chars, 40)};
            if (pick(8) == 0) e.key = std::string(1 + pick(1015), 'k');
            bool add = pick(3) == 0;
            bool ok = add ? config_add(store.get(), e.type.c_str(), e.name.c_str(), e.key.c_str(),
                                       e.value.c_str())
                          : config_set(store.get(), e.type.c_str(), e.name.c_str(), e.key.c_str(),
                                       e.value.c_str());
            ok ? ++accepted : ++refused;
        }
        std::string written = config_write_text(store.get());
        ConfigStorePtr back(config_new());
        ASSERT_TRUE(config_read_text(back.get(), written))
            << config_error_line(back.get()) << ": " << config_error_message(back.get());
        ASSERT_EQ(config_write_text(back.get()), written);
        // Same content, compared through the look-ups rather than the writer.
        ASSERT_EQ(config_type_count(back.get()), config_type_count(store.get()));
    }
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(refused, 100);
}

// Random files the reader accepts (joined keys, continuation lines, the short "key =v"
// form, lines up to the limit) are written so that they read back the same.
TEST(ConfigWrite, RoundTripOfReadFiles) {
    std::mt19937 rng(11);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::string chars = "ab,, ;#=[]+\"\t\xe9";
    auto text_of = [&](int len) {
        std::string t;
        for (int i = 0; i < len; ++i)
            t += chars[static_cast<size_t>(pick(static_cast<int>(chars.size())))];
        return t;
    };
    auto long_len = [&](int max) { return pick(4) == 0 ? max - pick(4) : pick(30); };
    int read_ok = 0;
    for (int round = 0; round < 400; ++round) {
        std::string file = "[T0 s0]\nk0 = x\n";
        int lines = 1 + pick(40);
        for (int i = 0; i < lines; ++i) {
            switch (pick(6)) {
                case 0:
                    file += "[T" + std::to_string(pick(3)) +
                            (pick(4) ? " s" + std::to_string(pick(4)) : "") + "]\nk1 = y\n";
                    break;
                case 1:
                case 2: {
                    std::string key =
                        pick(5) ? "k" + std::to_string(pick(3)) : std::string(1 + pick(1015), 'K');
                    std::string sep = pick(3) ? " = " : pick(2) ? " =" : "\t=  ";
                    int room = 1022 - static_cast<int>(key.size() + sep.size());
                    std::string value = room > 0 ? text_of(long_len(room)) : "";
                    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value[0] = 'x';
                    file += key + sep + value + "\n";
                    break;
                }
                case 3:
                    file += (pick(2) ? "+" : " ") + text_of(long_len(1021)) + "\n";
                    break;
                case 4:
                    file += "; comment\n";
                    break;
                default:
                    file += "\n";
            }
        }
        ConfigStorePtr first(config_new());
        if (!config_read_text(first.get(), file)) continue;
        ++read_ok;
        std::string written = config_write_text(first.get());
        ConfigStorePtr second(config_new());
        ASSERT_TRUE(config_read_text(second.get(), written))
            << config_error_line(second.get()) << ": " << config_error_message(second.get());
        ASSERT_EQ(config_write_text(second.get()), written);
        for (int t = 0; t < 3; ++t)
            for (int n = 0; n < 5; ++n) {
                std::string type = "T" + std::to_string(t),
                            name = n == 4 ? "" : "s" + std::to_string(n);
                for (const char* key : {"k0", "k1", "k2"})
                    ASSERT_STREQ(config_get(second.get(), type.c_str(), name.c_str(), key),
                                 config_get(first.get(), type.c_str(), name.c_str(), key));
            }
    }
    EXPECT_GT(read_ok, 100);
}

// Whatever bytes the reader accepts, the written store reads back the same.
TEST(ConfigWrite, RoundTripOfRandomBytes) {
    std::mt19937 rng(5);
    const char alphabet[] = "[]= +,;#\n\n\n\t\r\"ab\xff";
    int read_ok = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string file = round % 2 ? "[a b]\nk = v\n" : "";
        size_t len = rng() % 60;
        for (size_t i = 0; i < len; ++i)
            file += alphabet[rng() % (sizeof alphabet)];  // includes NUL
        ConfigStorePtr first(config_new());
        if (!config_read_text(first.get(), file)) continue;
        ++read_ok;
        std::string written = config_write_text(first.get());
        ConfigStorePtr second(config_new());
        ASSERT_TRUE(config_read_text(second.get(), written)) << written;
        ASSERT_EQ(config_write_text(second.get()), written);
    }
    EXPECT_GT(read_ok, 1000);
}

// The comparison above goes through the writer; this one checks each value through the
// getters for stores made of plain random content.
TEST(ConfigWrite, RoundTripValuesThroughGetters) {
    std::mt19937 rng(7);
    const std::string value_chars = "ab ,\n\t\"=;#[+\xe9";
    for (int round = 0; round < 200; ++round) {
        ConfigStorePtr store(config_new());
        std::vector<std::pair<std::string, std::string>> kv;
        for (int i = 0; i < 10; ++i) {
            std::string key = "k" + std::to_string(i);
            std::string value;
            size_t len = rng() % (rng() % 4 == 0 ? 3000 : 30);
            for (size_t j = 0; j < len; ++j) value += value_chars[rng() % value_chars.size()];
            if (!config_set(store.get(), "D", "s", key.c_str(), value.c_str())) continue;
            kv.emplace_back(key, config_get(store.get(), "D", "s", key.c_str()));
            EXPECT_EQ(kv.back().second, config_normalise_value(value));
        }
        ConfigStorePtr back(config_new());
        ASSERT_TRUE(config_read_text(back.get(), config_write_text(store.get())));
        for (const auto& [key, value] : kv)
            EXPECT_EQ(config_get(back.get(), "D", "s", key.c_str()), value) << key;
    }
}

}  // namespace
