// SPDX-License-Identifier: MIT
#pragma once

// A PulseAudio-protocol sound server of the test's own, PulseAudio or
// PipeWire with its PulseAudio service, with sinks and sources that play
// into nothing.

#include "integration/sound_server.h"
#include "support/processes.h"
#include "support/report_shape.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <istream>
#include <map>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// Applications reach PipeWire through its PulseAudio service, so the
// library's pulse output sees both servers alike, and one set of checks
// holds for both.
enum class PulseServer { PulseAudio, PipeWire };

inline std::string serverName(PulseServer server)
{
    return server == PulseServer::PulseAudio ? "PulseAudio" : "PipeWire";
}

struct PulseRow : NamedRow {
    PulseServer server;
};

inline const PulseRow pulseServers[] = {{"PulseAudio", PulseServer::PulseAudio}, {"PipeWire", PulseServer::PipeWire}};

struct Sink {
    std::string name;
    std::string description; // as given to the server
};

class PulseProtocol : public SoundServer {
  protected:
    // The server and what it needs, each process stopped by its id in
    // TearDown, the PulseAudio service (the one that gets stuck) first.
    void startServer(PulseServer which)
    {
        kind = which;
        pactl = need("pactl", "pulseaudio-utils");
        if (kind == PulseServer::PulseAudio)
            startPulseAudio();
        else
            startPipeWire(true);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntilReady(
            pulse,
            [&] {
                return lineAfter(runProgram(pactl, {"info"}, env(), {.timeoutSeconds = 10}).out, "Server Name: ")
                           .find(kind == PulseServer::PulseAudio ? "pulseaudio" : "PipeWire") != std::string::npos;
            }))
            << serverName(kind) << " did not start:" << logs();
    }

    void startPulseAudio()
    {
        need("pulseaudio", "pulseaudio");
        if (!missing.empty())
            GTEST_SKIP() << missing;
        pulse = startPart("pulseaudio", "server");
    }

    // PipeWire and its session manager, without its PulseAudio service: as
    // where pipewire-pulse is not installed, or beside PulseAudio, for a
    // desktop's screen sharing. The session manager is stopped after the
    // service, or in its place.
    void startPipeWireAlone()
    {
        const std::string wpctl = need("wpctl", "wireplumber");
        startPipeWire(false);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntilReady(helpers.back(), [&] { return runProgram(wpctl, {"status"}, env()).status == 0; }))
            << "PipeWire did not start:" << logs();
        if (pulse < 0) {
            kind = PulseServer::PipeWire;
            pulse = helpers.back();
            helpers.pop_back();
        }
    }

    // The server stopped and started again, with no sink: a restart by
    // hand, with `whileStopped` done in between.
    void restartServer(const std::function<void()> &whileStopped = [] {})
    {
        stopServer(pulse);
        for (auto helper = helpers.rbegin(); helper != helpers.rend(); ++helper)
            stopServer(*helper);
        helpers.clear();
        modules.clear();
        whileStopped();
        startServer(kind);
    }

    void startPipeWire(bool pulseService)
    {
        need("dbus-daemon", "dbus-daemon");
        need("pipewire", "pipewire");
        need("wireplumber", "wireplumber");
        need("pipewire-pulse", "pipewire-pulse");
        if (!missing.empty())
            GTEST_SKIP() << missing;
        // Without a session bus the session manager exits, and the library
        // then waits out its own timeouts. This bus is the test's: its
        // socket lives in the test's folder.
        helpers.push_back(startPart("bus", "bus"));
        ASSERT_TRUE(waitUntilReady(helpers.back(), [&] { return exists(root + "/bus"); }))
            << "the session bus did not start:\n"
            << readFile(root + "/bus.log");
        helpers.push_back(startPart("pipewire", "pipewire"));
        ASSERT_TRUE(waitUntilReady(helpers.back(), [&] { return exists(runtime + "/pipewire-0"); }))
            << "PipeWire did not start:\n"
            << readFile(root + "/pipewire.log");
        helpers.push_back(startPart("wireplumber", "wireplumber"));
        if (pulseService)
            pulse = startPart("pipewire-pulse", "server");
    }

    // One process of the server, as the shell tests start it too.
    pid_t startPart(const std::string &program, const std::string &log) const
    {
        expectServersLabel();
        return startProgram(PULSE_SERVER_SCRIPT, {program}, env(), root + "/" + log + ".log");
    }

    // A sink that plays into nothing, with the module's further arguments
    // (its channels, say).
    void addSink(const Sink &sink, const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args{"load-module", "module-null-sink", "sink_name=" + sink.name,
                                      "sink_properties=" + describedAs(sink.description)};
        args.insert(args.end(), more.begin(), more.end());
        const RunResult load = ctl(args);
        ASSERT_EQ(load.status, 0) << load.err;
        modules[sink.name] = load.out.substr(0, load.out.find('\n'));
    }

    // A sink gone, as a headset unplugged: once the server no longer has it.
    void removeSink(const std::string &name)
    {
        const RunResult unload = ctl({"unload-module", modules.at(name)});
        ASSERT_EQ(unload.status, 0) << unload.err;
        modules.erase(name);
        ASSERT_TRUE(waitUntilReady(pulse, [&] { return described("sinks").count(name) == 0; }))
            << "the sink " << name << " stayed" << logs();
    }

    // A source that records silence, as a microphone nobody speaks into:
    // PulseAudio has a module for one, PipeWire makes a null node of that
    // class. A virtual one: PipeWire drops a null node of the plain source
    // class once a client has listed it, as the library does.
    void addSource(const Sink &source)
    {
        const RunResult load =
            kind == PulseServer::PulseAudio
                ? ctl({"load-module", "module-null-source", "source_name=" + source.name,
                       "description=\"" + source.description + "\""})
                : ctl({"load-module", "module-null-sink", "sink_name=" + source.name,
                       "media.class=Audio/Source/Virtual", "sink_properties=" + describedAs(source.description)});
        ASSERT_EQ(load.status, 0) << load.err;
        modules[source.name] = load.out.substr(0, load.out.find('\n'));
    }

    // A description as each server's module arguments take it: PulseAudio
    // splits properties at spaces unless they are escaped; PipeWire takes
    // the value quoted whole, and would keep the backslashes.
    std::string describedAs(const std::string &description) const
    {
        if (kind == PulseServer::PipeWire)
            return "'device.description=\"" + description + "\"'";
        std::string escaped;
        for (const char ch : description)
            escaped += ch == ' ' ? std::string("\\ ") : std::string(1, ch);
        return "device.description=\"" + escaped + "\"";
    }

    // How much the session manager has logged: where to look from for what
    // it logs next.
    std::size_t sessionLogSize() const
    {
        return readFile(root + "/wireplumber.log").size();
    }

    // Whether the session manager failed to link the stream of a program
    // whose library logged `programLog`, in what it logged from `from` on:
    // under load, Debian 12's WirePlumber logs that "links failed to
    // activate", and the stream it was linking fails ("Stream did not get
    // ready"), as a user's program may; such a program is started again,
    // as a user would, and the test says so. The line may come a moment
    // after the program has seen the failure.
    bool linkingFailed(const std::string &programLog, std::size_t from)
    {
        if (kind != PulseServer::PipeWire || programLog.find("Stream did not get ready") == std::string::npos)
            return false;
        const bool failed = waitUntilReady(pulse, [&] {
            return readFile(root + "/wireplumber.log").find("links failed to activate", from) != std::string::npos;
        });
        if (failed)
            std::printf("The session manager failed to link the program's stream: it is started again.\n");
        return failed;
    }

    // What the servers said, for a failure message.
    std::string logs() const
    {
        std::string all;
        for (const char *name : {"server", "bus", "pipewire", "wireplumber"})
            all += std::string("\n--- ") + name + ".log:\n" + readFile(root + "/" + name + ".log");
        return all;
    }

    void TearDown() override
    {
        stopServer(pulse);
        for (auto helper = helpers.rbegin(); helper != helpers.rend(); ++helper)
            stopServer(*helper);
        SoundServer::TearDown();
    }

    std::vector<std::string> env() const override
    {
        std::vector<std::string> e = SoundServer::env();
        // The servers' own state, under the test's folder too.
        e.insert(e.end(), {"XDG_STATE_HOME=" + home, "DBUS_SESSION_BUS_ADDRESS=" + busAddress()});
        return e;
    }

    std::string busAddress() const
    {
        return "unix:path=" + root + "/bus";
    }

    static bool exists(const std::string &path)
    {
        return access(path.c_str(), F_OK) == 0;
    }

    RunResult ctl(const std::vector<std::string> &args) const
    {
        return runProgram(pactl, args, env(), {.timeoutSeconds = 30});
    }

    RunResult report(const std::vector<std::string> &args = {},
                     const RunOptions &options = {.timeoutSeconds = 60}) const
    {
        return SoundServer::report("pulse", args, options);
    }

    // name -> description of every sink or source, as the server has them.
    std::map<std::string, std::string> described(const char *what) const
    {
        std::map<std::string, std::string> result;
        std::istringstream lines(ctl({"list", what}).out);
        std::string line, name;
        while (std::getline(lines, line)) {
            const std::size_t start = line.find_first_not_of('\t');
            if (start == std::string::npos)
                continue;
            if (line.compare(start, 6, "Name: ") == 0)
                name = line.substr(start + 6);
            else if (line.compare(start, 13, "Description: ") == 0)
                result[name] = line.substr(start + 13);
        }
        return result;
    }

    // The streams that play, as "INDEX SINK" by the sink's name; a stream
    // on no sink (4294967295), or on one not listed yet, by the number.
    std::vector<std::string> streams() const
    {
        std::map<std::string, std::string> sinkNames; // index -> name
        std::istringstream sinkLines(ctl({"list", "short", "sinks"}).out);
        for (std::string index, name, rest; sinkLines >> index >> name && std::getline(sinkLines, rest);)
            sinkNames[index] = name;
        std::vector<std::string> playing;
        std::istringstream inputLines(ctl({"list", "short", "sink-inputs"}).out);
        for (std::string index, sink, rest; inputLines >> index >> sink && std::getline(inputLines, rest);)
            playing.push_back(index + " " + (sinkNames.count(sink) ? sinkNames[sink] : sink));
        return playing;
    }

    // Whether a stream of streams() plays on a sink the server lists.
    static bool onASink(const std::string &stream)
    {
        const std::string sink = stream.substr(stream.find(' ') + 1);
        return sink.find_first_not_of("0123456789") != std::string::npos;
    }

    // The default sink or source (`what`).
    std::string defaultOf(const std::string &what) const
    {
        std::string name = ctl({"get-default-" + what}).out;
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name;
    }

    // Sets the default sink or source (`what`) until the server has it:
    // PipeWire makes a loaded node a moment later, and its session manager
    // takes a default only once the node is there.
    void setDefault(const std::string &what, const std::string &name)
    {
        ASSERT_TRUE(waitUntilReady(pulse,
                                   [&] {
                                       ctl({"set-default-" + what, name});
                                       return defaultOf(what) == name;
                                   }))
            << "the default " << what << " " << name << " was not taken" << logs();
    }

    PulseServer kind = PulseServer::PulseAudio;
    pid_t pulse = -1;           // the PulseAudio service
    std::vector<pid_t> helpers; // what PipeWire's service needs, in start order
    std::string pactl;
    std::map<std::string, std::string> modules; // sink name -> module index
};
