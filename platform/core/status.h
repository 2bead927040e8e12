// What an engine operation answers when it can fail for a reason worth telling:
// a Status (ok, or the reason) or a Result<T> (a value, or the reason).
//
//   if (Status s = prefs::setInt("Cash", 150); !s) answer(s.error());
//
//   Result<std::string> text = files::readFile(path);
//   if (!text) return text.status().withContext("cannot load " + path);   // keeps its code
//   parse(*text);
//
//   if (Result<Bytes> b = files::readBytes(path); !b && b.code() == Code::NotFound) useDefaults();
//
// A failure carries a code and a reason. The code is what a caller branches on
// (a missing file is not a corrupt one); the reason is a sentence for a person (a
// log line, a console answer), and no code reads its words. Neither type throws.
// Both are [[nodiscard]]: a caller that goes on whatever happened says so with
// `.ignore()` (the game's store writes, where play goes on is the rule).
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Why an operation failed, as far as a caller may act on it.
enum class Code : std::uint8_t {
    Ok = 0,
    Failed,        // no finer reason applies
    NotFound,      // the file, key, object or entry named does not exist
    BadData,       // it exists, but its contents are not what was expected (corrupt, wrong format)
    RefusedPath,   // a path or name that leaves its folder, or a file that is not a regular file
    Io,            // reading, writing or creating failed (permissions, a full disk, a folder in the way)
    OutOfRange,    // a number or size beyond what is allowed
    Unavailable,   // the service, device or context is not there (no display, no GL, no store)
};

// The code's name as the console and logs print it ("not found").
constexpr std::string_view codeName(Code c) {
    switch (c) {
    case Code::Ok: return "ok";
    case Code::Failed: return "failed";
    case Code::NotFound: return "not found";
    case Code::BadData: return "bad data";
    case Code::RefusedPath: return "refused path";
    case Code::Io: return "i/o error";
    case Code::OutOfRange: return "out of range";
    case Code::Unavailable: return "unavailable";
    }
    return "failed";
}

class [[nodiscard]] Status {
public:
    Status() = default;   // ok
    static Status ok() { return {}; }
    // reason: why it failed [non-empty; an empty one reads "failed"]; code: never Code::Ok
    static Status fail(Code code, std::string reason) {
        Status s;
        s.m_code = code == Code::Ok ? Code::Failed : code;
        s.m_error = reason.empty() ? std::string("failed") : std::move(reason);
        return s;
    }
    static Status fail(std::string reason) { return fail(Code::Failed, std::move(reason)); }

    bool isOk() const { return m_code == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    // Code::Ok when ok.
    Code code() const { return m_code; }
    // The reason; "" when ok.
    const std::string& error() const { return m_error; }
    // The same failure with `context: ` before its reason (ok stays ok).
    Status withContext(std::string_view context) const {
        return isOk() ? *this : fail(m_code, std::string(context) + ": " + m_error);
    }
    // Going on whatever happened is the rule here.
    void ignore() const {}

private:
    Code m_code = Code::Ok;
    std::string m_error;
};

// Asked for a value, a caller that drops the answer has lost it or its failure.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    // From a failed status (`return Status::fail("...")`). An ok status carries no
    // value: that is a programmer error, kept as a failure saying so.
    Result(Status failure)
        : m_code(failure ? Code::Failed : failure.code()), m_error(failure ? std::string("no value") : failure.error()) {}
    static Result fail(Code code, std::string reason) { return Result(Status::fail(code, std::move(reason))); }
    static Result fail(std::string reason) { return Result(Status::fail(std::move(reason))); }

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return m_value.has_value(); }

    // The value [only when isOk()].
    T& value() & { assert(m_value); return *m_value; }
    const T& value() const& { assert(m_value); return *m_value; }
    T&& value() && { assert(m_value); return std::move(*m_value); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T valueOr(T fallback) const& { return m_value ? *m_value : std::move(fallback); }
    T valueOr(T fallback) && { return m_value ? std::move(*m_value) : std::move(fallback); }

    // Code::Ok when ok.
    Code code() const { return m_value ? Code::Ok : m_code; }
    // The reason; "" when ok.
    const std::string& error() const { return m_error; }
    Status status() const { return m_value ? Status::ok() : Status::fail(m_code, m_error); }
    void ignore() const {}

private:
    std::optional<T> m_value;
    Code m_code = Code::Ok;
    std::string m_error;
};

}  // namespace platform
