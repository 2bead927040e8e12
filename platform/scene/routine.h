// Resumable routines: C++20 coroutines owned by a behaviour.
//
//   platform::Routine FadeOut() {
//       co_await platform::WaitSeconds{2.0f};   // scaled seconds
//       blackScreen->setActive(true);
//       co_await platform::NextFrame{};
//   }
//   startRoutine(FadeOut());
//
// A routine runs at once, up to its first wait, inside startRoutine. It ends
// when its body returns, when stopped, or when its behaviour is destroyed or
// its object deactivated (the coroutine frame is then destroyed at its wait).
// Waits resume in phase 4 of the frame (seconds, next frame, a predicate, a
// Completion) or phase 6 (end of frame). Routines never run on other threads.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Something that finishes later (a network fetch). Shared between the
// producer, which calls complete(), and the routines that wait for it.
class Completion {
public:
    bool done() const { return m_done; }
    void complete() { m_done = true; }

private:
    bool m_done = false;
};

struct RoutineHandle {
    uint32_t id = 0;                 // 0 is null
    bool isNull() const { return id == 0; }
    bool operator==(const RoutineHandle&) const = default;
};

enum class WaitKind : uint8_t { None, Seconds, NextFrame, EndOfFrame, Until, Completion, Routine };

struct WaitState {
    WaitKind kind = WaitKind::None;
    float seconds = 0;               // Seconds: scaled duration
    double startTime = 0;            // Seconds: the clock when the wait began
    int frame = 0;                   // NextFrame: frame the wait began in
    std::function<bool()> until;     // Until
    std::shared_ptr<const Completion> completion;  // Completion
    RoutineHandle routine;           // Routine: wait for that routine to end
};

class Routine {
public:
    struct promise_type {
        WaitState wait;
        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept;   // logs and ends the routine
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : m_handle(h) {}
    Routine(Routine&& o) noexcept : m_handle(o.m_handle) { o.m_handle = {}; }
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) { reset(); m_handle = o.m_handle; o.m_handle = {}; }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() { reset(); }

    // Takes the coroutine out (the scheduler owns it from then on).
    Handle release() { Handle h = m_handle; m_handle = {}; return h; }
    bool valid() const { return bool(m_handle); }

private:
    void reset() { if (m_handle) m_handle.destroy(); m_handle = {}; }
    Handle m_handle;
};

namespace detail {
double routineClockTime();
int routineClockFrame();

// Every wait is its own awaiter: it records what it waits for in the promise and
// suspends; the scheduler resumes the routine when the wait is over.
struct WaitBase {
    bool await_ready() const noexcept { return false; }
    void await_resume() const noexcept {}
};
}  // namespace detail

// Waits this many scaled seconds (stands still at time scale 0).
struct WaitSeconds : detail::WaitBase {
    float seconds = 0;
    explicit WaitSeconds(float s) : seconds(s) {}
    void await_suspend(Routine::Handle h) const {
        WaitState& w = h.promise().wait;
        w = {};
        w.kind = WaitKind::Seconds;
        w.seconds = seconds;
        w.startTime = detail::routineClockTime();
    }
};

// Resumes in the next frame's routine phase.
struct NextFrame : detail::WaitBase {
    void await_suspend(Routine::Handle h) const {
        WaitState& w = h.promise().wait;
        w = {};
        w.kind = WaitKind::NextFrame;
        w.frame = detail::routineClockFrame();
    }
};

// Resumes after this frame's rendering.
struct EndOfFrame : detail::WaitBase {
    void await_suspend(Routine::Handle h) const {
        WaitState& w = h.promise().wait;
        w = {};
        w.kind = WaitKind::EndOfFrame;
    }
};

// Resumes at the first routine phase in which pred() is true (checked once per frame).
struct WaitUntil : detail::WaitBase {
    std::function<bool()> pred;
    explicit WaitUntil(std::function<bool()> p) : pred(std::move(p)) {}
    void await_suspend(Routine::Handle h) const {
        WaitState& w = h.promise().wait;
        w = {};
        w.kind = WaitKind::Until;
        w.until = pred;
    }
};

// Resumes once the completion is done (the net module's fetches).
struct WaitFor : detail::WaitBase {
    std::shared_ptr<const Completion> completion;
    explicit WaitFor(std::shared_ptr<const Completion> c) : completion(std::move(c)) {}
    void await_suspend(Routine::Handle h) const {
        WaitState& w = h.promise().wait;
        w = {};
        w.kind = WaitKind::Completion;
        w.completion = completion;
    }
};

// Resumes once another routine has ended (or at once if it is not running).
struct WaitRoutine : detail::WaitBase {
    RoutineHandle routine;
    explicit WaitRoutine(RoutineHandle r) : routine(r) {}
    void await_suspend(Routine::Handle h) const {
        WaitState& w = h.promise().wait;
        w = {};
        w.kind = WaitKind::Routine;
        w.routine = routine;
    }
};

}  // namespace platform
