/*
 * Builds the method context, the formatted message and the exception itself. Every string is held
 * in a shared pointer, so copying any of these objects does not copy the text. A message is
 * formatted once, at construction: Format walks the numbered text, rebuilds each printf directive
 * to match the kind of its recorded argument, prints it into a scratch buffer and appends the
 * result within the 2047-character limit. The exception constructors then copy the finished text
 * and its number out of the message.
 */
#include "whException.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// A null text becomes an empty string, so the getters can always dereference.
std::shared_ptr<const std::string> Share(const char* text) {
    return std::make_shared<const std::string>(text != nullptr ? text : "");
}

// Appends at most what still fits below the 2047-character limit.
void AppendBounded(std::string& out, const char* text, std::size_t length) {
    // Every append to out goes through here, so out.size() never exceeds kBufferSize - 1 and the
    // subtraction cannot wrap. Example: with 2040 characters already in out, room is 7.
    const std::size_t room = vrxFormattedMessage::kBufferSize - 1 - out.size();
    out.append(text, length < room ? length : room);
}

// 'c' counts as an integer conversion, so it takes a Signed or Unsigned argument.
bool IsIntegerConversion(char c) {
    return std::strchr("diouxXc", c) != nullptr;
}
bool IsFloatingConversion(char c) {
    return std::strchr("fFeEgGaA", c) != nullptr;
}

}  // namespace

vrxMethodContext::vrxMethodContext(const std::string& className, const std::string& methodName)
    : className_(std::make_shared<const std::string>(className)),
      methodName_(std::make_shared<const std::string>(methodName)) {}

vrxMethodContext::vrxMethodContext(const char* className, const char* methodName)
    : className_(Share(className)), methodName_(Share(methodName)) {}

vrxMethodContext::~vrxMethodContext() = default;

vrxFormattedMessage::~vrxFormattedMessage() = default;

std::size_t vrxFormattedMessage::FormatInto(char* buffer, std::size_t size, const char* format, ...) {
    // A null buffer or a zero size has nowhere to put a terminator, so nothing is written.
    if (buffer == nullptr || size == 0) return 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    va_list list;
    va_start(list, format);
    const int written = std::vsnprintf(buffer, size, format, list);
    va_end(list);
    if (written < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length it wanted to write. Example: size 10 and a wanted length of 25
    // means 9 characters were stored.
    return static_cast<std::size_t>(written) < size ? static_cast<std::size_t>(written) : size - 1;
}

// Formats one conversion at a time, so that every argument is read as the type it really has
// (an int for a %ld, a number for a %s cannot corrupt the output or read the wrong memory).
void vrxFormattedMessage::Format(const vrxFormatArg* args, std::size_t count) {
    std::string out;
    out.reserve(128);
    const char* p = text_.GetText();
    std::size_t next = 0;
    char chunk[kBufferSize];
    // The loop stops once out is full, even with text still left.
    while (*p != '\0' && out.size() < kBufferSize - 1) {
        if (*p != '%') {
            const char* end = std::strchr(p, '%');
            const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
            AppendBounded(out, p, length);
            p += length;
            continue;
        }
        // "%%" gives one percent sign and consumes no argument.
        if (p[1] == '%') {
            AppendBounded(out, "%", 1);
            p += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion; "*" widths are not supported.
        const char* start = p++;
        std::string directive = "%";
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) directive += *p++;
        while (*p >= '0' && *p <= '9') directive += *p++;
        if (*p == '.') {
            directive += *p++;
            while (*p >= '0' && *p <= '9') directive += *p++;
        }
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) ++p;  // replaced by the argument's own size
        const char conversion = *p;
        // A '%' with no conversion letter before the end of the text is copied literally, and
        // formatting stops there.
        if (conversion == '\0') {
            AppendBounded(out, start, std::strlen(start));
            break;
        }
        ++p;
        // Each directive uses up one argument slot even when its kind does not fit, so later
        // arguments stay lined up with their directives.
        const vrxFormatArg* arg = next < count ? &args[next] : nullptr;
        ++next;
        int written = -1;
        if (arg == nullptr) {
            written = -1;
        } else if (conversion == 's' && arg->kind == vrxFormatArg::Kind::Text) {
            directive += 's';
            written = std::snprintf(chunk, sizeof chunk, directive.c_str(), arg->s != nullptr ? arg->s : "(null)");
        } else if (IsIntegerConversion(conversion) &&
                   (arg->kind == vrxFormatArg::Kind::Signed || arg->kind == vrxFormatArg::Kind::Unsigned)) {
            if (conversion == 'c') {
                directive += 'c';
                written = std::snprintf(chunk, sizeof chunk, directive.c_str(), static_cast<int>(arg->i));
            } else {
                // Example: "%08x" with an Unsigned 255 becomes "%08llx" and prints "000000ff".
                directive += "ll";
                directive += conversion;
                written = arg->kind == vrxFormatArg::Kind::Signed
                              ? std::snprintf(chunk, sizeof chunk, directive.c_str(), arg->i)
                              : std::snprintf(chunk, sizeof chunk, directive.c_str(), arg->u);
            }
        } else if (IsFloatingConversion(conversion) && arg->kind == vrxFormatArg::Kind::Floating) {
            directive += conversion;
            written = std::snprintf(chunk, sizeof chunk, directive.c_str(), arg->d);
        } else if (conversion == 'p' &&
                   (arg->kind == vrxFormatArg::Kind::Pointer || arg->kind == vrxFormatArg::Kind::Text)) {
            directive += 'p';
            const void* pointer = arg->kind == vrxFormatArg::Kind::Pointer ? arg->p : static_cast<const void*>(arg->s);
            written = std::snprintf(chunk, sizeof chunk, directive.c_str(), pointer);
        }
        // A missing argument, a kind that does not fit the conversion, or an snprintf failure all
        // leave written at -1.
        if (written < 0) {
            AppendBounded(out, "(?)", 3);
        } else {
            // snprintf reports the untruncated length, so it is clamped to what the chunk actually
            // holds.
            const std::size_t length =
                static_cast<std::size_t>(written) < sizeof chunk ? static_cast<std::size_t>(written) : sizeof chunk - 1;
            AppendBounded(out, chunk, length);
        }
    }
    formatted_ = std::make_shared<const std::string>(std::move(out));
}

whException::whException(const char* className, const char* methodName, const char* sourceFile, std::int32_t sourceLine,
                         const vrxFormattedMessage& message)
    : sourceLine_(sourceLine),
      sourceFile_(Share(sourceFile)),
      context_(className, methodName),
      message_(std::make_shared<const std::string>(message.GetText())),
      messageNumber_(message.GetNumber()) {}

whException::whException(const vrxMethodContext& context, const char* sourceFile, std::int32_t sourceLine,
                         const vrxFormattedMessage& message)
    : sourceLine_(sourceLine),
      sourceFile_(Share(sourceFile)),
      context_(context),
      message_(std::make_shared<const std::string>(message.GetText())),
      messageNumber_(message.GetNumber()) {}

// The text is stored verbatim; vrxRepeatReport uses this constructor to append its repeat count.
whException::whException(const char* className, const char* methodName, const char* sourceFile, std::int32_t sourceLine,
                         std::int32_t messageNumber, const char* text)
    : sourceLine_(sourceLine),
      sourceFile_(Share(sourceFile)),
      context_(className, methodName),
      message_(Share(text)),
      messageNumber_(messageNumber) {}

whException::~whException() = default;
