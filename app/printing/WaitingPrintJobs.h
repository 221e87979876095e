#pragma once
// Job folders of the virtual printer that wait for the main program. The backend leaves each finished job's
// pipe message in its folder ("job.msg") before it tries the pipe; whoever hands the job on first claims it by
// renaming that file, so a job that arrives by the pipe and is also found waiting after a sign-in goes once.

#include <QByteArray>
#include <QString>

#include <vector>

namespace waiting_print_jobs {

constexpr const char* kMessageFile = "job.msg";
constexpr const char* kTakenFile = "job.taken";

// The messages of the job folders directly below the spool root that nobody has claimed, oldest first.
std::vector<QByteArray> messages(const QString& spool_root);
// Claims the job of this folder: true when this call took it, or when the folder holds no message of the
// backend's at all; false when somebody took it before.
bool claim(const QString& folder);

} // namespace waiting_print_jobs
