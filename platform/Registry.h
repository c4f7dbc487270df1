#pragma once
// A small hierarchical key store in one text file: keys such as
// "HKEY_LOCAL_MACHINE\SOFTWARE\Calderwyn Corporation\Kervale" holding named string,
// expandable-string, number and multi-string values. A missing store file is an empty store.
//
// File format (hand-editable), one item a line:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Calderwyn Corporation\Kervale]
//   QZ_ROOT = "/opt/kervale"            string (\\ \" \n \r \t escapes)
//   EventMessageFile = expand:"/x/y"    expandable string
//   CategoryCount = number:10           unsigned 32-bit number
//   Sources = multi:"KRV","Other"       list of strings
//   # comment
// Key paths and value names match without regard to case.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct RegistryValue {
    enum class Type {
        String,
        ExpandString,
        Number,
        MultiString
    };
    Type type = Type::String;
    std::string text;               // String, ExpandString
    std::uint32_t number = 0;       // Number
    std::vector<std::string> list;  // MultiString

    static RegistryValue MakeString(std::string s);
    static RegistryValue MakeExpandString(std::string s);
    static RegistryValue MakeNumber(std::uint32_t n);
    static RegistryValue MakeMultiString(std::vector<std::string> l);
};

class Registry {
public:
    // The collector's own key under the machine hive.
    static constexpr const char* kProductKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calderwyn Corporation\\Kervale";

    // The store file; the build-time default until changed (tests point it elsewhere).
    static void SetStorePath(const std::string& path);
    static std::string GetStorePath();

    static bool KeyExists(const std::string& key);
    // False when the key or the value is absent or the store cannot be read.
    static bool ReadValue(const std::string& key, const std::string& name, RegistryValue& out);
    // A string or expandable string as is; a number as its decimal text. False otherwise.
    static bool ReadString(const std::string& key, const std::string& name, std::string& out);

    // Writers rewrite the store through a new file renamed over the old one, holding an
    // advisory lock ("<store>.lock") across the read-modify-write so that writers in other
    // processes lose no update; false on failure. An unchanged value is not written.
    static bool CreateKey(const std::string& key);
    static bool WriteValue(const std::string& key, const std::string& name, const RegistryValue& value);
    static bool DeleteValue(const std::string& key, const std::string& name);
    // Deletes the key, its values and every key below it.
    static bool DeleteKey(const std::string& key);
};

}  // namespace platform
