#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

class InstanceLock;
struct PlatformServices;

// The command line, for scripts and machines without a display:
//   lumetra --export FILE [--run NAME] [--fps N] [--from A] [--to B] [--keep-still]
// exports the recording (or the kept earlier run NAME) as a video and exits;
//   lumetra --runs
// lists the kept earlier runs;
//   lumetra --search TEXT [--run NAME] [--json]
// lists the stretches of frames whose text matches;
//   lumetra --autostart on|off
// writes or removes the entry that starts the recorder at login;
//   lumetra --forget DURATION
// forgets what was recorded in the last DURATION (15m, 2h); --help, --help-all and --version are
// QCommandLineParser's. With nothing but Qt's own options (-platform, -style, …) the program is the
// recorder, as it always was.
namespace CommandLine {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kExportFailed = 1; // no frames, a target that cannot be written, a full disk; a
                                 // forgetting that failed or a recorder running
constexpr int kNothingFound = 1; // a search without a hit
constexpr int kAutostartFailed = 1; // the autostart entry could not be written or removed
constexpr int kWrongUsage = 2; // an unknown option, a stray argument, a bad number, no such run

// The frame folder as the messages name it.
inline const QString kFrameFolder = QStringLiteral("~/Ostrel");

// One line on standard error, "lumetra: " and the message: how the program tells what failed.
void tell(const QString& message);

// Whether anything but Qt's own options and their values is on the line; then the program shows
// no window and runs on a QCoreApplication, with no display needed, and a mistyped option is told
// as a wrong use instead of opening the recorder.
bool wanted(int argc, const char* const* argv);

// Asks the recorder that holds the frame folder's lock to forget the last durationMs and waits
// for it (at most kForgetAnswerWait: rewriting a week's index takes some seconds): whether it
// succeeded, nothing where it does not answer.
using AskRecorderToForget = std::function<std::optional<bool>(qint64 durationMs)>;
constexpr std::chrono::seconds kForgetAnswerWait(120);

// Parses the arguments (the program's name first), exports or lists, and returns the exit status;
// a failure is one line on standard error. recorderLock tells whether a recorder runs on the frame
// folder: beside one, the command line only reads, or asks it (askRecorderToForget).
int run(const QStringList& arguments, const PlatformServices& platform, InstanceLock& recorderLock,
    const AskRecorderToForget& askRecorderToForget = {});

} // namespace CommandLine
