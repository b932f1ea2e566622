#pragma once
// Single-instance guard: a lock file named TARVEL.lock in the user's runtime
// folder, held for the life of the process. A lock that names no live
// instance is taken over: one left by an instance that was killed, and an
// empty or garbled one (an instance killed between creating its lock and
// writing it leaves an empty one). A lock file that can't be read at all
// makes the guard unusable, with the reason.
#include <QLockFile>
#include <QString>
#include <memory>

namespace tarvel {

class SingleInstanceGuard {
public:
    enum class Outcome {
        First,          // the lock is ours; run
        AnotherRunning, // an instance of this user runs; end at once
        Unusable,       // the lock can't be used or read; run without a guard
    };

    // Tries the lock in `folder` (the user's runtime folder when empty).
    explicit SingleInstanceGuard(const QString& folder = QString());

    Outcome outcome() const { return result; }
    // Why the guard is unusable, for standard error.
    QString reason() const { return why; }
    QString lockPath() const { return path; }

    static QString defaultFolder();

private:
    void takeOverUnnamedLock();
    void fail(const QString& dir);

    QString path;
    std::unique_ptr<QLockFile> lock;
    Outcome result = Outcome::Unusable;
    QString why;
};

} // namespace tarvel
