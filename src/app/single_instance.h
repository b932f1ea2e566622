#pragma once
// Single-instance guard: a lock file named TARVEL.lock in the user's runtime
// folder, held for the life of the process. A lock left by an instance that
// was killed is taken over.
#include <QLockFile>
#include <QString>
#include <memory>

namespace tarvel {

class SingleInstanceGuard {
public:
    enum class Outcome {
        First,          // the lock is ours; run
        AnotherRunning, // an instance of this user runs; end at once
        Unusable,       // the lock folder can't be used; run without a guard
    };

    // Tries the lock in `folder` (the user's runtime folder when empty).
    explicit SingleInstanceGuard(const QString& folder = QString());

    Outcome outcome() const { return result; }
    // Why the guard is unusable, for standard error.
    QString reason() const { return why; }
    QString lockPath() const { return path; }

    static QString defaultFolder();

private:
    QString path;
    std::unique_ptr<QLockFile> lock;
    Outcome result = Outcome::Unusable;
    QString why;
};

} // namespace tarvel
