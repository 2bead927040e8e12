// What an engine operation answers when it can fail for a reason worth telling:
// a Status (ok, or the reason) or a Result<T> (a value, or the reason).
//
//   if (Status s = prefs::setInt("Cash", 150); !s) answer(s.error());
//
//   Result<std::string> text = files::readFile(path);
//   if (!text) return Status::fail("cannot load " + path + ": " + text.error());
//   parse(*text);
//
// The reason is a sentence for a person (a log line, a console answer); no code
// branches on its words. Neither type throws. A Status may be dropped where going
// on is the rule (the game's store writes); each operation says so.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class Status {
public:
    Status() = default;   // ok
    static Status ok() { return {}; }
    // reason: why it failed [non-empty; an empty one reads "failed"]
    static Status fail(std::string reason) {
        Status s;
        s.m_failed = true;
        s.m_error = reason.empty() ? std::string("failed") : std::move(reason);
        return s;
    }

    bool isOk() const { return !m_failed; }
    explicit operator bool() const { return !m_failed; }
    // The reason; "" when ok.
    const std::string& error() const { return m_error; }

private:
    bool m_failed = false;
    std::string m_error;
};

// Asked for a value, a caller that drops the answer has lost it or its failure.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    // From a failed status (`return Status::fail("...")`). An ok status carries no
    // value: that is a programmer error, kept as a failure saying so.
    Result(Status failure) : m_error(failure ? std::string("no value") : failure.error()) {}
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

    // The reason; "" when ok.
    const std::string& error() const { return m_error; }
    Status status() const { return m_value ? Status::ok() : Status::fail(m_error); }

private:
    std::optional<T> m_value;
    std::string m_error;
};

}  // namespace platform
