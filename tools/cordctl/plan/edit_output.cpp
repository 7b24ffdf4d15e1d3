// Printing changes as text lines and as JSON.
#include "plan/edit_output.h"

#include <cstring>

#include "cli/cordctl.h"
#include "cli/text.h"

namespace cordctl {
namespace {

// Renders a list of registry and file edits for people or for programs. Both printers walk the
// edits in the order given and take the action's wording from one table, so text and JSON stay in
// step. Registry data arrives as raw bytes; the helpers decode it by its type into text, a list of
// strings or a number, and fall back to hexadecimal when the type or size fits none of these.
struct TypeName {
    DWORD type;
    const char* name;
};

const TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

// A type outside the table is shown by its number, so type 100 gives "type 100".
std::string TypeText(DWORD type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    char text[32];
    std::snprintf(text, sizeof(text), "type %lu", static_cast<unsigned long>(type));
    return text;
}

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// The UTF-16 text of a string value, without the terminating zeros it was stored with.
std::wstring TextOf(const std::string& data) {
    // The division drops an odd last byte, so damaged data cannot make the copy run past its end.
    std::wstring text(data.size() / 2, L'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

// The strings of a REG_MULTI_SZ value.
std::vector<std::wstring> StringsOf(const std::string& data) {
    std::vector<std::wstring> strings;
    const std::wstring all = TextOf(data);
    size_t start = 0;
    // The trailing zeros are already gone, so the last string ends at the end of the text. With a,
    // zero, b, zero, zero stored, all is a, zero, b: the first pass takes a at 0, the second takes
    // b at 2, and start becomes 4, which ends the loop. An empty string in the middle is kept;
    // empty data gives no strings.
    while (start < all.size()) {
        size_t end = all.find(L'\0', start);
        if (end == std::wstring::npos) {
            end = all.size();
        }
        strings.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return strings;
}

// Succeeds only when the stored size matches the type. A REG_DWORD holding 3 bytes, or a
// big-endian one, answers false, and the callers print its bytes in hexadecimal.
bool NumberOf(const RegistryValue& value, unsigned long long* number) {
    const size_t size = value.type == REG_DWORD ? 4 : value.type == REG_QWORD ? 8 : 0;
    if (size == 0 || value.data.size() != size) {
        return false;
    }
    *number = 0;
    // Windows is little-endian, so 4 bytes copied to the start of the zeroed 8-byte number give
    // the right value.
    std::memcpy(number, value.data.data(), size);
    return true;
}

std::string HexOf(const std::string& data) {
    std::string hex;
    // The unsigned type matters: a signed byte 0x80 would be widened to ffffff80 and cut to fit
    // pair.
    for (unsigned char byte : data) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

// REG_SZ "text", REG_DWORD 0x00000001 (1), REG_BINARY hex:01,00,00,00
std::string ValueText(const RegistryValue& value) {
    std::string text = TypeText(value.type) + "  ";
    unsigned long long number = 0;
    if (IsText(value.type)) {
        return text + "\"" + Narrow(TextOf(value.data)) + "\"";
    }
    if (value.type == REG_MULTI_SZ) {
        const char* separator = "";
        for (const std::wstring& string : StringsOf(value.data)) {
            // The parentheses build a std::string first; without them this would add two character
            // pointers, which does not compile.
            text += separator + ("\"" + Narrow(string) + "\"");
            separator = " ";
        }
        return text;
    }
    if (NumberOf(value, &number)) {
        char digits[64];
        std::snprintf(digits, sizeof(digits),
                      value.type == REG_DWORD ? "0x%08llx (%llu)" : "0x%016llx (%llu)", number,
                      number);
        return text + digits;
    }
    std::string hex = "hex:";
    const std::string bytes = HexOf(value.data);
    // Each byte is two digits in bytes, so the step of 2 puts the commas between whole bytes.
    for (size_t i = 0; i < bytes.size(); i += 2) {
        hex += (i == 0 ? "" : ",") + bytes.substr(i, 2);
    }
    return text + hex;
}

// An empty name is the key's default value. The JSON output keeps the empty string instead, so a
// value really named "(Default)" can be told apart there.
std::string NameText(const std::wstring& name) {
    return name.empty() ? "(Default)" : Narrow(name);
}

// The shape of "data" depends on the type: a string, an array of strings, a decimal number, or a
// string of hexadecimal digits without commas. Readers must look at "type" first.
std::string ValueJson(const RegistryValue& value) {
    std::string json = "{\"type\": \"" + TypeText(value.type) + "\", \"data\": ";
    unsigned long long number = 0;
    if (IsText(value.type)) {
        json += JsonString(TextOf(value.data));
    } else if (value.type == REG_MULTI_SZ) {
        json += "[";
        const char* separator = "";
        for (const std::wstring& string : StringsOf(value.data)) {
            json += separator + JsonString(string);
            separator = ", ";
        }
        json += "]";
    } else if (NumberOf(value, &number)) {
        json += std::to_string(number);
    } else {
        json += "\"" + HexOf(value.data) + "\"";
    }
    return json + "}";
}

struct KindName {
    EditKind kind;
    const char* text;
    const char* json;
};

const KindName kKindNames[] = {
    {EditKind::CreateKey, "create key", "createKey"},
    {EditKind::DeleteKey, "delete key", "deleteKey"},
    {EditKind::SetValue, "set value", "setValue"},
    {EditKind::DeleteValue, "delete value", "deleteValue"},
    {EditKind::DeleteFile, "delete file", "deleteFile"},
    {EditKind::CopyFile, "copy file", "copyFile"},
};

// A kind without a row falls back to the first one and would be printed as "create key", so a new
// EditKind needs its row in the table.
const KindName& NameOf(EditKind kind) {
    for (const KindName& name : kKindNames) {
        if (name.kind == kind) {
            return name;
        }
    }
    return kKindNames[0];
}

} // namespace

void PrintEditLines(FILE* out, const std::vector<Edit>& changes) {
    for (const Edit& change : changes) {
        // The paths line up after the longest action but one ("delete value" sticks out).
        char action[16];
        // The longest action, "delete value", takes 12 characters plus the space and the
        // terminating zero, 14 of the 16. A longer action text would be cut at 15.
        std::snprintf(action, sizeof(action), "%-11s ", NameOf(change.kind).text);
        std::string line = action;
        switch (change.kind) {
        case EditKind::SetValue:
            line += Narrow(change.path) + "  " + NameText(change.value.name) + "  " +
                    ValueText(change.value) +
                    "  (was: " + (change.had ? ValueText(change.was) : std::string("absent")) + ")";
            break;
        case EditKind::DeleteValue:
            // The name is read from value, not from was, so whoever builds the edit must fill
            // value.name for a deletion too.
            line += Narrow(change.path) + "  " + NameText(change.value.name) +
                    "  (was: " + ValueText(change.was) + ")";
            break;
        case EditKind::CopyFile:
            // An empty source means the origin of the copy is not known; the JSON output gives
            // null for it.
            line += (change.source.empty() ? std::string("?") : Narrow(change.source)) + " -> " +
                    Narrow(change.path) + (change.replaces ? "  (replaces the file there)" : "");
            break;
        default:
            line += Narrow(change.path);
            break;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void PrintEditsJson(FILE* out, const std::string& command, int exitCode,
                    const std::vector<Edit>& changes) {
    std::fprintf(out, "{\n  \"schemaVersion\": %d,\n  \"command\": %s,\n  \"exitCode\": %d,\n",
                 kJsonSchemaVersion, JsonString(Widen(command)).c_str(), exitCode);
    std::fprintf(out, "  \"changes\": [");
    const char* separator = "";
    for (const Edit& change : changes) {
        // The object's closing brace comes from the format string that prints it, so the optional
        // members below can simply be appended.
        std::string json = std::string("{\"action\": \"") + NameOf(change.kind).json + "\", ";
        const bool file = change.kind == EditKind::DeleteFile || change.kind == EditKind::CopyFile;
        json += std::string(file ? "\"path\": " : "\"key\": ") + JsonString(change.path);
        if (change.kind == EditKind::SetValue || change.kind == EditKind::DeleteValue) {
            json += ", \"name\": " + JsonString(change.value.name);
            if (change.kind == EditKind::SetValue) {
                json += ", \"value\": " + ValueJson(change.value);
            }
            // null says the value did not exist before, which differs from a value that existed
            // with empty data.
            json += ", \"was\": " + (change.had ? ValueJson(change.was) : std::string("null"));
        }
        if (change.kind == EditKind::CopyFile) {
            json += ", \"source\": " +
                    (change.source.empty() ? std::string("null") : JsonString(change.source)) +
                    ", \"replaces\": " + (change.replaces ? "true" : "false");
        }
        // The separator goes before each element and is empty for the first, so no comma trails
        // the last one.
        std::fprintf(out, "%s\n    %s}", separator, json.c_str());
        separator = ",";
    }
    // With no changes the bracket closes on the same line, giving "changes": [].
    std::fprintf(out, "%s]\n}\n", changes.empty() ? "" : "\n  ");
}

} // namespace cordctl
