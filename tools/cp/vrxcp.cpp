// vrxcp: turns a P3P compact policy into the compact-policy identifier that tracked pages
// send, an identifier back into its tokens, and prints the token table.
//
//   vrxcp cp=NOI,DSP,COR        vrxcp id=2000001002000        vrxcp -showmap
//   vrxcp cp=@policy.txt        vrxcp id=@id.txt              vrxcp -showtokens
//
// Exit code: 0 after a conversion or a printed table; 1 after the usage text, an error or a
// failed conversion, so that scripts can tell a failure from a success.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "PlainFile.h"
#include "vrxCommandLine.h"
#include "vrxCompactPolicyCodec.h"
#include "vrxFileSystem.h"
#include "vrxTokenizer.h"
#include "vrxToolMain.h"
#include "whException.h"

namespace {

constexpr std::size_t kTextSize = 1024;     // identifier, policy and policy-file texts
constexpr std::size_t kFileNameSize = 260;  // response-file name
constexpr std::int32_t kToolError = 1000;

[[noreturn]] void Fail(const char* method, const std::string& text) {
    throw whException("vrxcp", method, "./src/vrxcp", __LINE__, kToolError, text.c_str());
}

// Reads at most size - 1 bytes of the file into the caller's zeroed buffer, so that the text
// stays terminated. *cut, when given, tells whether the file held more than that.
std::size_t ReadResponseFile(const char* fileName, char* buffer, std::size_t size, bool* cut = nullptr) {
    if (cut != nullptr) *cut = false;
    if (::access(fileName, F_OK) != 0) Fail("ReadResponseFile()", "File not found.");
    // Only a regular file is read, and never by waiting on the name: a FIFO that nobody writes
    // would hold the run for good.
    const int fd = platform::OpenRegularFile(fileName, O_RDONLY | O_CLOEXEC, 0);
    // A folder opens for reading elsewhere and fails at its first read: said as it always was.
    if (fd < 0 && errno == EISDIR) Fail("ReadResponseFile()", "Unable to read file.");
    if (fd < 0) Fail("ReadResponseFile()", "Unable to open file (" + vrxFileSystem::ErrorText(errno) + ").");
    std::size_t total = 0;
    bool failed = false;
    while (total + 1 < size) {
        const ssize_t n = ::read(fd, buffer + total, size - 1 - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    if (!failed && total + 1 >= size && cut != nullptr) {
        char extra;
        ssize_t n;
        do {
            n = ::read(fd, &extra, 1);
        } while (n < 0 && errno == EINTR);
        *cut = n > 0;
    }
    ::close(fd);
    if (failed) Fail("ReadResponseFile()", "Unable to read file.");
    buffer[total] = '\0';
    return total;
}

// Standard error after what standard output holds so far, so that both keep their order
// when they share one pipe or file.
void PrintError(const char* text) {
    std::fflush(stdout);
    std::fputs(text, stderr);
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Cuts the text in place at its first character that is not a hexadecimal digit.
void TrimToHexDigits(char* text) {
    while (*text != '\0' && IsHexDigit(*text)) ++text;
    *text = '\0';
}

// Appends each token of source (split at ", \t\n\r") and one blank after it to the
// destination, which holds size bytes with its terminator. False, with the destination
// left terminated but incomplete, when the tokens do not fit.
bool NormalizeTokenList(const char* source, char* destination, std::size_t size) {
    std::size_t used = std::strlen(destination);
    bool fits = true;
    vrxForEachToken(source, ", \t\n\r", [&](std::string_view token) {
        if (!fits || used + token.size() + 1 + 1 > size) {
            fits = false;
            return;
        }
        std::memcpy(destination + used, token.data(), token.size());
        used += token.size();
        destination[used++] = ' ';
        destination[used] = '\0';
    });
    return fits;
}

void PrintTokens(const char* policy) {
    vrxForEachToken(policy, ", ",
                    [](std::string_view token) { std::printf("%.*s ", static_cast<int>(token.size()), token.data()); });
    std::printf("\n");
}

// A loose check: a token that occurs anywhere inside the joined token list (a fragment
// such as "DM") draws no warning, though the encoder will skip it.
void WarnUnknownTokens(const char* policy) {
    std::string list;
    vrxCompactPolicyCodec::GetTokenList(list);
    bool warned = false;
    vrxForEachToken(policy, ", ", [&](std::string_view token) {
        if (list.find(token) == std::string::npos) {
            PrintError(("Warning: Ignoring unknown token \"" + std::string(token) + "\".\n").c_str());
            warned = true;
        }
    });
    if (warned) std::printf("\n");
}

void PrintUsage(const char* programName) {
    std::printf("Usage:\n");
    std::printf("\n");
    std::printf("\t%s [-option] [key=value]\n", programName);
    std::printf("\n");
    std::printf("Where [-option] is one of:\n");
    std::printf("\n");
    std::printf("\t-help\t\t\t\tDisplay help information.\n");
    std::printf("\n");
    std::printf("\t-showtokens\t\t\tDisplay list of P3P compact policy\n");
    std::printf("\t\t\t\t\ttokens.\n");
    std::printf("\n");
    std::printf("\t-showmap\t\t\tDisplay compact policy token to\n");
    std::printf("\t\t\t\t\tidentifier map.\n");
    std::printf("\n");
    std::printf("And [key=value] are one of the following:\n");
    std::printf("\n");
    std::printf("\tcp=<token[,token,...]>|<@file>\tSpecify list of P3P compact policy\n");
    std::printf("\t\t\t\t\ttokens to convert into identifier.\n");
    std::printf("\n");
    std::printf("\tid=<value>|<@file>\t\tSpecify identifier to convert\n");
    std::printf("\t\t\t\t\tinto list of P3P compact policy tokens.\n");
    std::printf("\n");
    std::printf("Valid P3P compact policy tokens are as defined by the World Wide Web Consortium\n");
    std::printf("\n");
    std::printf("A valid identifier is a number containing up to 25 hexidecimal digits.\n");
    std::printf("Each bit in the identifier corresponds to a CP token.  See \"-showmap\"\n");
    std::printf("option.\n");
}

// Copies value into a zeroed buffer of size bytes; refuses what would not fit.
void CopyValue(char* buffer, std::size_t size, const std::string& value, const char* what) {
    if (value.size() + 1 > size) Fail("main()", std::string(what) + " is too long.");
    std::memcpy(buffer, value.c_str(), value.size() + 1);
}

// The response-file name after the "@" of a value.
void TakeFileName(const char* value, char* fileName) {
    std::memset(fileName, 0, kFileNameSize);
    CopyValue(fileName, kFileNameSize, value + 1, "Response file name");
}

int Run(vrxToolCommandLine& commandLine, char* identifier, char* policy, char* fileName, char* fileText) {
    int exitCode = 0;
    std::printf("\n");
    std::printf("vrxcp - KRV P3P Compact Policy utility.\n");
    std::printf("\n");

    vrxToolMain::RefuseCutEntries(commandLine, "vrxcp");

    vrxKeyValuePair pair;
    if (commandLine.GetValue(pair, "id") != nullptr) CopyValue(identifier, kTextSize, pair.second, "Identifier");
    if (commandLine.GetValue(pair, "cp") != nullptr) CopyValue(policy, kTextSize, pair.second, "Compact policy");

    bool usage = false;
    bool showMap = false;
    bool showTokens = false;
    if (commandLine.GetArgc() <= 1) {
        usage = true;
    } else {
        for (const char* option = commandLine.FirstOption(); option != nullptr; option = commandLine.NextOption()) {
            if (::strcasecmp(option, "help") == 0 || ::strcasecmp(option, "?") == 0) {
                usage = true;
                break;
            }
            if (::strcasecmp(option, "showmap") == 0) {
                showMap = true;
                break;
            }
            if (::strcasecmp(option, "showtokens") == 0) {
                showTokens = true;
                break;
            }
        }
    }

    if (usage || (identifier[0] == '\0' && policy[0] == '\0' && !showMap && !showTokens)) {
        PrintUsage(commandLine.GetProgramName());
        return 1;
    }

    if (showMap) {
        std::printf("Token\tIdentifier Bit\n");
        std::printf("\n");
        vrxCompactPolicyCodec::PrintTokenMap();
    } else if (showTokens) {
        std::string list;
        vrxCompactPolicyCodec::GetTokenList(list);
        std::printf("Compact Policy Tokens:\n");
        std::printf("%s", list.c_str());
        std::printf("\n");
    } else if (identifier[0] != '\0') {
        if (identifier[0] == '@') {
            TakeFileName(identifier, fileName);
            std::memset(identifier, 0, kTextSize);
            ReadResponseFile(fileName, identifier, kTextSize);
            TrimToHexDigits(identifier);
        }
        std::printf("Identifier:\n");
        std::printf("%s\n", identifier);
        std::printf("\n");
        std::string tokens;
        bool decoded = false;
        try {
            decoded = vrxCompactPolicyCodec::IdentifierToCompactPolicy(identifier, tokens);
        } catch (const whException&) {
            // Only a malformed identifier is reported, and the report throws when the
            // debug log cannot be set up (no installation root on an administrator's
            // console): the identifier failed to convert either way.
            decoded = false;
        }
        if (decoded) {
            std::printf("Compact Policy:\n");
            std::printf("%s\n", tokens.c_str());
        } else {
            PrintError("Error: Unable to convert identifier.\n");
            exitCode = 1;
        }
    } else {
        if (policy[0] == '@') {
            TakeFileName(policy, fileName);
            std::memset(fileText, 0, kTextSize);
            bool cut = false;
            const std::size_t length = ReadResponseFile(fileName, fileText, kTextSize, &cut);
            // The text would end at a NUL byte: whatever follows it would be dropped unseen.
            if (std::memchr(fileText, '\0', length) != nullptr) {
                Fail("main()", std::string("Compact policy file \"") + fileName + "\" holds a NUL byte.");
            }
            // A policy cut at the buffer's end, or one whose blanks no longer fit, would
            // convert into the identifier of a different policy.
            if (cut) {
                Fail("main()", std::string("Compact policy file \"") + fileName + "\" is longer than " +
                                   std::to_string(kTextSize - 1) + " characters.");
            }
            std::memset(policy, 0, kTextSize);
            if (!NormalizeTokenList(fileText, policy, kTextSize)) {
                Fail("main()", std::string("Compact policy in file \"") + fileName + "\" is longer than " +
                                   std::to_string(kTextSize - 1) +
                                   " characters once its tokens are separated by blanks.");
            }
        }
        std::printf("Compact Policy:\n");
        PrintTokens(policy);
        std::printf("\n");
        WarnUnknownTokens(policy);
        std::string id;
        if (vrxCompactPolicyCodec::CompactPolicyToIdentifier(policy, id)) {
            std::printf("Identifier:\n");
            // Always 25 digits; padded with zeros should that ever change ("%025s" is not
            // a portable format).
            if (id.size() < 25) id.insert(0, 25 - id.size(), '0');
            std::printf("%s\n", id.c_str());
        } else {
            PrintError("Error: Unable to convert compact policy.\n");
            exitCode = 1;
        }
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    static char identifier[kTextSize];
    static char policy[kTextSize];
    static char fileName[kFileNameSize];
    static char fileText[kTextSize];
    std::memset(identifier, 0, sizeof identifier);
    std::memset(policy, 0, sizeof policy);
    std::memset(fileName, 0, sizeof fileName);
    std::memset(fileText, 0, sizeof fileText);

    return vrxToolMain::Run(argc, argv, [&](vrxToolCommandLine& commandLine) {
        return Run(commandLine, identifier, policy, fileName, fileText);
    });
}
