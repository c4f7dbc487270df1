#pragma once
// The one exception type of the collector and the numbered texts it is built from.
//
// A throw site keeps its numbered texts as static constants of its own:
//     static constexpr vrxMessageText kOpenFailed{1015, "Failed to open file: %s"};
// and throws by value:
//     throw whException("vrxBaseFile", "Open()", __FILE__, __LINE__,
//                       vrxFormattedMessage(kOpenFailed, path));
// Text that comes from a request or a file is only ever an argument, never the format.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

// Names a place in the code: a class and one of its methods ("Open()").
class vrxMethodContext {
public:
    vrxMethodContext(const std::string& className, const std::string& methodName);
    vrxMethodContext(const char* className, const char* methodName);
    vrxMethodContext(const vrxMethodContext&) noexcept = default;
    vrxMethodContext& operator=(const vrxMethodContext&) noexcept = default;
    virtual ~vrxMethodContext();

    const std::string& GetClassName() const noexcept { return *className_; }
    const std::string& GetMethodName() const noexcept { return *methodName_; }

private:
    // Shared so that copying an exception while it is thrown cannot fail.
    std::shared_ptr<const std::string> className_;
    std::shared_ptr<const std::string> methodName_;
};

// A numbered error text with printf placeholders. Meant for static constants built from
// literals: the text is not copied, so it must live as long as the program.
class vrxMessageText {
public:
    constexpr vrxMessageText(std::int32_t number, const char* text) noexcept
        : number_(number), text_(text != nullptr ? text : "") {}
    constexpr vrxMessageText(const vrxMessageText&) noexcept = default;
    constexpr vrxMessageText& operator=(const vrxMessageText&) noexcept = default;
    constexpr virtual ~vrxMessageText() {}

    constexpr std::int32_t GetNumber() const noexcept { return number_; }
    constexpr const char* GetText() const noexcept { return text_; }

private:
    std::int32_t number_;
    const char* text_;
};

// One argument of a formatted message, remembered with its kind so that a conversion
// that does not fit its argument can never read the wrong type.
struct vrxFormatArg {
    enum class Kind {
        Signed,
        Unsigned,
        Floating,
        Text,
        Pointer
    };
    Kind kind;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char* s;
        const void* p;
    };

    template <typename T>
    static vrxFormatArg From(const T& value) noexcept {
        using U = std::remove_cv_t<std::remove_reference_t<T>>;
        vrxFormatArg a;
        if constexpr (std::is_same_v<U, bool>) {
            a.kind = Kind::Signed;
            a.i = value ? 1 : 0;
        } else if constexpr (std::is_enum_v<U>) {
            a.kind = Kind::Signed;
            a.i = static_cast<long long>(value);
        } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
            a.kind = Kind::Signed;
            a.i = value;
        } else if constexpr (std::is_integral_v<U>) {
            a.kind = Kind::Unsigned;
            a.u = value;
        } else if constexpr (std::is_floating_point_v<U>) {
            a.kind = Kind::Floating;
            a.d = static_cast<double>(value);
        } else if constexpr (std::is_same_v<std::decay_t<U>, const char*> || std::is_same_v<std::decay_t<U>, char*>) {
            a.kind = Kind::Text;
            a.s = value;
        } else if constexpr (std::is_null_pointer_v<U>) {
            a.kind = Kind::Text;
            a.s = nullptr;
        } else {
            static_assert(std::is_pointer_v<std::decay_t<U>>,
                          "message arguments are numbers, C strings or pointers; pass s.c_str() for a std::string");
            a.kind = Kind::Pointer;
            a.p = static_cast<const void*>(value);
        }
        return a;
    }
};

// A numbered text formatted with the arguments of one throw, cut to 2047 characters.
// The arguments are type-checked: each printf conversion must fit its argument's kind
// (%s a C string, %d/%u/%x an integer, %f a floating number, %p a pointer); a conversion
// without a fitting argument prints as "(?)" instead of reading garbage.
class vrxFormattedMessage {
public:
    static constexpr std::size_t kBufferSize = 2048;

    template <typename... Args>
    explicit vrxFormattedMessage(const vrxMessageText& text, const Args&... args) : text_(text) {
        const vrxFormatArg list[sizeof...(Args) + 1] = {vrxFormatArg::From(args)..., vrxFormatArg::From(0)};
        Format(list, sizeof...(Args));
    }
    vrxFormattedMessage(const vrxFormattedMessage&) noexcept = default;
    vrxFormattedMessage& operator=(const vrxFormattedMessage&) noexcept = default;
    virtual ~vrxFormattedMessage();

    const std::string& GetText() const noexcept { return *formatted_; }
    const vrxMessageText& GetMessageText() const noexcept { return text_; }
    std::int32_t GetNumber() const noexcept { return text_.GetNumber(); }

    // printf into a caller's buffer, always terminated, cut at size - 1 characters.
    // Returns the number of characters stored.
    static std::size_t FormatInto(char* buffer, std::size_t size, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

private:
    void Format(const vrxFormatArg* args, std::size_t count);

    std::shared_ptr<const std::string> formatted_;
    vrxMessageText text_;
};

// The exception: thrown by value, caught by reference.
class whException {
public:
    // Usual form: the message and its number come from the formatted text.
    whException(const char* className, const char* methodName, const char* sourceFile, std::int32_t sourceLine,
                const vrxFormattedMessage& message);
    whException(const vrxMethodContext& context, const char* sourceFile, std::int32_t sourceLine,
                const vrxFormattedMessage& message);
    // Finished text, stored as it is (never used as a format).
    whException(const char* className, const char* methodName, const char* sourceFile, std::int32_t sourceLine,
                std::int32_t messageNumber, const char* text);
    whException(const whException&) noexcept = default;
    whException& operator=(const whException&) noexcept = default;
    virtual ~whException();

    std::int32_t GetSourceLine() const noexcept { return sourceLine_; }
    const std::string& GetSourceFile() const noexcept { return *sourceFile_; }
    const vrxMethodContext& GetMethodContext() const noexcept { return context_; }
    const std::string& GetClassName() const noexcept { return context_.GetClassName(); }
    const std::string& GetMethodName() const noexcept { return context_.GetMethodName(); }
    const std::string& GetMessage() const noexcept { return *message_; }
    std::int32_t GetMessageNumber() const noexcept { return messageNumber_; }

private:
    std::int32_t sourceLine_;
    std::shared_ptr<const std::string> sourceFile_;
    vrxMethodContext context_;
    std::shared_ptr<const std::string> message_;
    std::int32_t messageNumber_;
};
