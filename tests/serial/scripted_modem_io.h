#pragma once
// A serial line's control lines played by the test: the input lines and the
// error counts change when the test says so, each kind of call can be made
// to fail as a driver without it fails, and every call is logged.
#include "serial/modem_io.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarvel::test {

// Which calls fail, and how: 0 for none, else the errno value.
struct ModemScript {
    int linesError = 0;  // getLines, changeLines, pendingOutput
    int waitError = 0;   // waitForChange
    int countsError = 0; // getCounts
    int breakError = 0;  // setBreak
    bool spuriousWakes = false; // waitForChange returns at once, nothing changed
};

class ScriptedModemIo final : public ModemIo {
public:
    using Script = ModemScript;

    explicit ScriptedModemIo(Script s = Script(), unsigned initialLines = 0) : script(s), lines(initialLines) {}

    // ---- what the test plays ----
    void setInputs(unsigned inputs)
    {
        std::lock_guard lock(m);
        lines = (lines & cOutputLines) | (inputs & cInputLines);
        ++generation;
        cv.notify_all();
    }
    // Changes the inputs without waking a wait: a change that came after the
    // lines were last read and before the next wait began, which the
    // kernel's wait doesn't see either.
    void setInputsUnseen(unsigned inputs)
    {
        std::lock_guard lock(m);
        lines = (lines & cOutputLines) | (inputs & cInputLines);
    }
    // Called, in the caller's thread and without the lock, after every
    // getLines(), with what it gave.
    void setReadHook(std::function<void(unsigned lines)> hook)
    {
        std::lock_guard lock(m);
        onRead = std::move(hook);
    }
    void addCounts(LineError e, std::uint32_t n)
    {
        std::lock_guard lock(m);
        counts[e] += n;
    }
    void setCounts(const LineCounts& c)
    {
        std::lock_guard lock(m);
        counts = c;
    }
    // From now on every call fails with `error`, as an unplugged device's do.
    void failAll(int error)
    {
        std::lock_guard lock(m);
        failure = error;
        cv.notify_all();
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m);
        return log;
    }
    std::size_t callCount() const
    {
        std::lock_guard lock(m);
        return log.size();
    }
    int waitsStarted() const
    {
        std::lock_guard lock(m);
        return waits;
    }
    unsigned currentLines() const
    {
        std::lock_guard lock(m);
        return lines;
    }

    // ---- ModemIo ----
    int getLines(unsigned& out) override
    {
        std::function<void(unsigned)> hook;
        {
            std::lock_guard lock(m);
            log.push_back("getLines");
            if (const int e = failing(script.linesError))
                return e;
            out = lines;
            hook = onRead;
        }
        if (hook)
            hook(out);
        return 0;
    }
    int changeLines(unsigned which, bool on) override
    {
        std::lock_guard lock(m);
        log.push_back(std::string(on ? "set " : "clear ") + names(which));
        if (const int e = failing(script.linesError))
            return e;
        lines = on ? lines | (which & cOutputLines) : lines & ~(which & cOutputLines);
        return 0;
    }
    int waitForChange(unsigned) override
    {
        std::unique_lock lock(m);
        log.push_back("wait");
        ++waits;
        if (const int e = failing(script.waitError))
            return e;
        if (script.spuriousWakes)
            return 0;
        const std::uint64_t start = generation;
        interrupted = false;
        cv.wait(lock, [&] { return generation != start || interrupted || failure != 0; });
        if (failure)
            return failure;
        if (interrupted && generation == start)
            return EINTR;
        return 0;
    }
    void interruptWait(pthread_t) override
    {
        std::lock_guard lock(m);
        interrupted = true;
        cv.notify_all();
    }
    int getCounts(LineCounts& out) override
    {
        std::lock_guard lock(m);
        log.push_back("getCounts");
        if (const int e = failing(script.countsError))
            return e;
        out = counts;
        return 0;
    }
    int setBreak(bool on) override
    {
        std::function<void(bool)> hook;
        int rc = 0;
        {
            std::lock_guard lock(m);
            log.push_back(on ? "break on" : "break off");
            rc = failing(script.breakError);
            hook = onBreak;
        }
        if (hook)
            hook(on);
        return rc;
    }

    // Called, in the caller's thread, at every setBreak().
    void setBreakHook(std::function<void(bool on)> hook)
    {
        std::lock_guard lock(m);
        onBreak = std::move(hook);
    }
    int pendingOutput(int& bytes) override
    {
        std::lock_guard lock(m);
        log.push_back("pendingOutput");
        bytes = 0;
        return failing(script.linesError);
    }

    static std::string names(unsigned which)
    {
        std::string s;
        const std::pair<unsigned, const char*> all[] = {{lineDtr, "DTR"}, {lineRts, "RTS"}, {lineCts, "CTS"},
                                                        {lineDsr, "DSR"}, {lineDcd, "DCD"}, {lineRi, "RI"}};
        for (const auto& [bit, name] : all)
            if (which & bit) {
                if (!s.empty())
                    s += '+';
                s += name;
            }
        return s;
    }

private:
    int failing(int scripted) const { return failure ? failure : scripted; }

    Script script;
    mutable std::mutex m;
    std::condition_variable cv;
    unsigned lines;
    LineCounts counts{};
    std::uint64_t generation = 0;
    bool interrupted = false;
    int failure = 0;
    int waits = 0;
    std::vector<std::string> log;
    std::function<void(bool)> onBreak;
    std::function<void(unsigned)> onRead;
};

} // namespace tarvel::test
