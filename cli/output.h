#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/terminal.h"
#include "platform/device_presence.h"
#include "platform/result.h"

// Where a command's words go, and what else it is handed by whoever runs it: the program's
// main() hands it stdout, stderr, the signal handlers' stop flag and the terminal; a test hands
// it two strings and a flag of its own.
namespace tessaly::cli {

// Results and messages go out; errors and notes go to err. Every line but SayVerbatim's shows
// control characters (from a name) escaped: "\n", "\t", "\r", "\x1b".
class Output {
  public:
    virtual ~Output() = default;

    void Say(std::string_view line);
    // Text printed exactly as given, for output that is already escaped (JSON).
    void SayVerbatim(std::string_view text);
    void Complain(std::string_view line);
    void Complain(const Error& error);
    void Note(std::string_view line);

    // From now on, a complaint made once the device at this root has gone (unplugged, or no
    // longer mounted there) says that, once, instead of a cause that only follows from it.
    // afterReplug says what a repair then does with what the command had under way.
    void WatchDevice(const std::filesystem::path& root, std::string afterReplug = {});
    // Stops watching: the device is going on purpose (it is being ejected).
    void ForgetDevice() { device_.reset(); }
    // True once the watched device has gone.
    bool DeviceGone() const;
    // Why a result could not be written (stdout on a full disk, a closed pipe's reader gone);
    // nothing while every result went out. A command whose results were lost has failed.
    const std::optional<Error>& ResultsLost() const { return resultsLost_; }

  protected:
    // One whole line, newline included, to the results (toErr false) or to the errors.
    virtual void Write(bool toErr, std::string_view text) = 0;
    // Called by Write when results could not be written; the first reason is kept.
    void LoseResults(Error error);

  private:
    std::optional<platform::DeviceMark> device_;  // the device as it was when watched
    std::string afterReplug_;
    bool saidGone_ = false;
    std::optional<Error> resultsLost_;
};

// The process's stdout and stderr, in the console's own encoding where it has one.
class ProcessOutput : public Output {
  protected:
    void Write(bool toErr, std::string_view text) override;
};

// Two streams, such as a test's std::ostringstream.
class StreamOutput : public Output {
  public:
    StreamOutput(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  protected:
    void Write(bool toErr, std::string_view text) override;

  private:
    std::ostream& out_;
    std::ostream& err_;
};

// What a command runs with.
struct Context {
    Output& output;
    // Set by a stop request (a signal, Ctrl-C); long operations test it between blocks.
    const std::atomic<bool>& stop;
    // Draw the updating progress line on stderr (it is a terminal).
    bool progressLine = false;
    // Asks a yes/no question of the person at the terminal; empty when there is none.
    std::function<Answer(std::string_view question)> ask{};

    bool StopRequested() const { return stop.load(); }
};

}  // namespace tessaly::cli
