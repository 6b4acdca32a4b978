// SPDX-License-Identifier: MIT
// The sections that the sound server answers: what the program's stream got
// beside alreport's device (4), the program's streams and the others' (5),
// and every sink, source and card, with the server that answered (6).
#include "gather/gather.h"
#include "output/writer.h"

#include <algorithm>

namespace {

// The server's "no such object", 4294967295 as an unsigned int. It has the value of the library's
// PA_INVALID_INDEX, spelled here without the pulse headers.
constexpr unsigned noIndex = ~0u;

// Searches by the server's index, which is not a position in the vector: sink 3 may well be its
// first element. Null when the list lacks it. The pointer leads into the vector and holds as long
// as that is not changed.
const Device *findDevice(const std::vector<Device> &devices, unsigned index)
{
    for (const Device &device : devices)
        if (device.index == index)
            return &device;
    return nullptr;
}

// As findDevice, for the modules. The list is empty if the server fell silent before that
// question, so callers must cope with null.
const Module *findModule(const ServerFacts &server, unsigned index)
{
    for (const Module &module : server.modules)
        if (module.index == index)
            return &module;
    return nullptr;
}

// The part after the last slash: /usr/bin/player gives "player", and a name without a slash comes
// back whole. A path that ends in a slash gives an empty string, which matchOf cannot match, as it
// skips empty names.
std::string baseName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How a stream belongs to the program: by the process id it gives, or, for
// a process in a PID namespace of its own, whose ids the server cannot
// know, by its name. Empty when it does not.
struct Match {
    // Points into the processes of the Program given to matchOf, so that must outlive the match.
    // Null means that the stream is not the program's.
    const Process *process = nullptr;
    bool byName = false;
};

// Two passes over the processes, so that an exact process id of any of them wins over a mere name
// match of an earlier one. The result depends on its arguments alone, and sections 4 and 5
// therefore agree on which streams belong to the program.
Match matchOf(const Stream &stream, const Program &program)
{
    for (const Process &process : program.processes)
        if (!stream.processId.empty() && stream.processId == std::to_string(process.pid))
            return {&process, false};
    // Names are tried only for a process with ids in a namespace of its own. For others the id
    // must fit, so that a second instance of the same program, started elsewhere, is not taken for
    // this one.
    for (const Process &process : program.processes) {
        if (process.nsPids.empty())
            continue;
        const std::string executable = baseName(process.executable);
        // The binary's name is tried before the application's, and either may equal the process's
        // name or the last part of its executable's path. Empty names are skipped, or a stream
        // that says nothing of itself could match a process without a name.
        for (const std::string &name : {stream.processBinary, stream.applicationName})
            if (!name.empty() && (name == process.name || name == executable))
                return {&process, true};
    }
    return {};
}

// Stays true when the server connected and fell silent later: what it said until then is still
// worth showing.
bool reached(const ServerFacts &server)
{
    return server.connected;
}

void showNotReached()
{
    putLine("The sound server was not reached: section 6 says why.");
}

void showStreamDevice(const Stream &stream, const ServerFacts &server, const char *indent)
{
    // Sinks and sources are numbered apart, so the capture flag must choose the list; sink 1 and
    // source 1 are different devices.
    const Device *device = findDevice(stream.capture ? server.sources : server.sinks, stream.device);
    putString(indent);
    putString(stream.capture ? "source: " : "sink: ");
    // Tested before the index is printed, as this value stands for no device at all and not for
    // one that is missing from the list.
    if (stream.device == noIndex) {
        putLine("none (4294967295): it plays nowhere");
        return;
    }
    putFormat("%u", stream.device);
    // The index is known but its device may not be: it can have gone between two questions, or its
    // list was not given. The number is printed in either case.
    if (device) {
        showString(", ", device->name, "");
        showString(" (", device->description, ")\n");
    } else {
        putLine(", not listed");
    }
}

// What the server would remember the stream by (the name under which
// PulseAudio's module-stream-restore, and PipeWire's service in its stead,
// keep a program's sink, mute and volume), and what it holds under it.
void showRestore(const Stream &stream, const ServerFacts &server)
{
    // The cases run from least to most known: no name to remember the stream by, a name with
    // nothing known under it, and a whole entry. A name has a form like
    // sink-input-by-application-name:Player, and must equal the entry's exactly.
    if (stream.restoreId.empty()) {
        putLine("    the server names nothing to remember it by: the stream has no module-stream-restore.id");
        return;
    }
    const auto entry = std::find_if(server.restore.begin(), server.restore.end(),
                                    [&](const RestoreEntry &known) { return known.name == stream.restoreId; });
    // restoreOffered separates two reasons for having no entry: the server answered and holds
    // none, or it did not answer this question at all.
    if (!server.restoreOffered || entry == server.restore.end()) {
        showString("    the server would remember it by ", stream.restoreId, "");
        putLine(server.restoreOffered ? ", and holds nothing under that name"
                                      : ", and does not say what it holds under that name");
        return;
    }
    showString("    the server remembers it by ", stream.restoreId, ", and holds under that name:\n");
    showString("        device: ", entry->device.empty() ? std::string("none") : entry->device, "\n");
    // An entry without a volume gets no volume line, while mute is shown in both cases.
    if (entry->hasVolume)
        showString("        volume: ", entry->volume.text, "\n");
    putString(entry->volume.muted ? "        mute: yes\n" : "        mute: no\n");
}

// The module whose own stream this is (a combined sink's, to each of its
// sinks), by name; empty for a client's stream.
std::string owningModule(const Stream &stream, const ServerFacts &server)
{
    // The client is tested first because a client's stream may name an owner module as well, the
    // one that speaks the protocol to it. Only a stream without a client is a module's own.
    if (stream.client != noIndex || stream.ownerModule == noIndex)
        return "";
    const Module *module = findModule(server, stream.ownerModule);
    // A module that is not in the list still yields a text: callers take an empty one to mean that
    // no module owns the stream.
    return module ? module->name : "a module";
}

// A stream whole: its application and media, its sink or source, mute,
// volume and what the server remembers of it, after its heading line.
void showStreamDetails(const Stream &stream, const ServerFacts &server)
{
    showString("    application: ", stream.applicationName, "");
    showString("; media: ", stream.mediaName, "\n");
    showStreamDevice(stream, server, "    ");
    putFormat("    mute: %s; corked: %s\n", stream.volume.muted ? "yes" : "no", stream.corked ? "yes" : "no");
    showString("    volume: ", stream.volume.text, "\n");
    showRestore(stream, server);
}

// match.process must not be null here; showStreamsPart skips the streams without a match before it
// calls this. The heading also says how the stream was found, since a match by name is weaker
// evidence than one by process id.
void showOwnStream(const Stream &stream, const Match &match, const ServerFacts &server)
{
    putFormat("%s stream %u of process %d", stream.capture ? "Capture" : "Playback", stream.index,
              static_cast<int>(match.process->pid));
    showString(" (", match.process->name, ")");
    if (match.byName)
        showString(", found by its name, ",
                   stream.processBinary.empty() ? stream.applicationName : stream.processBinary,
                   ", as the process runs in a PID namespace of its own\n");
    else
        showString(stream.applicationOfClient ? ", found by its process id (its client's application.process.id "
                                              : ", found by its process id (application.process.id ",
                   stream.processId, ")\n");
    showStreamDetails(stream, server);
}

// Where no program was named, each stream is shown whole, as a program's
// own would be.
void showAnyStream(const Stream &stream, const ServerFacts &server)
{
    putFormat("%s stream %u", stream.capture ? "Capture" : "Playback", stream.index);
    // The owner is asked for before the process id, as a module's stream belongs to the server
    // itself. With neither known, the heading stays at the kind and the index.
    if (const std::string owner = owningModule(stream, server); !owner.empty()) {
        showString(", ", owner, "'s own");
    } else if (!stream.processId.empty()) {
        showString(" of process ", stream.processId, "");
    }
    putLine("");
    showStreamDetails(stream, server);
}

// One line for a stream that is not the program's: what it is and where it goes, without volume or
// restore entry.
void showOtherStream(const Stream &stream, const ServerFacts &server)
{
    putFormat("    %s %u: ", stream.capture ? "capture" : "playback", stream.index);
    if (const std::string owner = owningModule(stream, server); !owner.empty()) {
        showString("", owner, "'s own");
    } else {
        showString("", stream.applicationName.empty() ? std::string("(no name)") : stream.applicationName, "");
        if (!stream.processId.empty())
            showString(" (process ", stream.processId, ")");
    }
    putString(",");
    showStreamDevice(stream, server, " ");
}

// Microseconds as milliseconds with two decimals, in whole numbers and cut, not rounded: 23219
// gives 23 and 219 / 10 = 21, so 23.21. The %02 keeps the zero in 5046, which gives 5.04 and not
// 5.4.
void showLatency(unsigned long long latencyUs, unsigned long long configuredUs)
{
    putFormat("latency %llu.%02llu ms (configured %llu.%02llu ms)", latencyUs / 1000, latencyUs % 1000 / 10,
              configuredUs / 1000, configuredUs % 1000 / 10);
}

// Sinks and sources share the Device type, so the sink flag must say which it is; the words on
// monitors and on combined sinks depend on it.
void showDevice(const Device &device, const ServerFacts &server, bool sink)
{
    putFormat("%s %u: ", sink ? "Sink" : "Source", device.index);
    showString("", device.name, "");
    showString(" (", device.description, ")");
    if (device.isDefault)
        putString(", the default");
    // Looked at for sources only, because the sink listing does not set monitorOf.
    if (!sink && device.monitorOf != noIndex) {
        putFormat(", the monitor of sink %u: it records what that sink plays, no microphone", device.monitorOf);
    }
    // A combined sink is known by the module that owns it, and that module's arguments are printed
    // because they can name the sinks it feeds. A source of the same module, such as the sink's
    // monitor, does not get these words.
    if (const Module *module = findModule(server, device.ownerModule);
        sink && module && module->name == "module-combine-sink") {
        showString(", a combined sink: ", module->name, "");
        showString(" ", module->argument, "");
    }
    putLine("");
    showString("    state: ", device.state, "; ");
    showString("", device.sampleSpec, "");
    putFormat(" (rate %u, channels %u); ", device.rate, device.channels);
    showString("channel map: ", device.channelMap, "; ");
    showLatency(device.latencyUs, device.configuredLatencyUs);
    putLine("");
    putFormat("    mute: %s; ", device.volume.muted ? "yes" : "no");
    showString("volume: ", device.volume.text, "\n");
}

// The positions of a channel map, in any order: a map names the speaker
// position of each channel, so two maps of the same positions in another
// order name the same speakers.
std::vector<std::string> positionsOf(const std::string &map)
{
    std::vector<std::string> positions;
    // "front-left,front-right" and "front-right,front-left" both sort to the same two entries.
    // Repeats are kept, so a map with a position twice differs from one that has it once.
    forEachPiece(map, ',', [&](const std::string &position) { positions.push_back(position); });
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Where the stream and its sink differ in rate, channels or channel map,
// which the server then converts, the words for what differs.
void showDifference(const Stream &stream, const Device &device)
{
    // Room for one word from each of the three tests below, so count cannot pass 3. A test added
    // there needs a larger array.
    const char *differing[3] = {};
    int count = 0;
    if (stream.rate != device.rate)
        differing[count++] = "rate";
    if (stream.channels != device.channels)
        differing[count++] = "channels";
    // Compares the sorted positions and not the texts, so a mere change of order is not reported
    // as a difference.
    if (positionsOf(stream.channelMap) != positionsOf(device.channelMap))
        differing[count++] = "channel map";
    if (count == 0) {
        putLine("the same rate, channels and channel map");
        return;
    }
    putString("differs in ");
    for (int i = 0; i < count; ++i) {
        // Nothing before the first word, " and " before the last, a comma otherwise. Two words
        // give "rate and channels", three give "rate, channels and channel map". The test for the
        // first comes first, so a single word gets no " and ".
        putString(i == 0 ? "" : i + 1 == count ? " and " : ", ");
        putString(differing[i]);
    }
    putLine("");
}

} // namespace

// First alreport's own device, which needs neither a program nor a server, and then the program's
// streams, which need both. Hence the early returns come after the first half.
void showWhatItGotPart(const Program &program, const AlreportRun &run, const ServerFacts &server)
{
    showHeading("4. What the program got");
    showByHand("ALSOFT_LOGLEVEL=3 alreport 2>&1 > /dev/null | grep Post-reset; pactl list sink-inputs");
    constexpr char patterns[][16] = {"Post-reset", ""};
    const std::vector<std::string> lines = logLines(run.log, patterns);
    // What is true of the missing line depends on how alreport's run went.
    if (!run.startError.empty())
        putLine("alreport's device in this session: none, as alreport could not be run (section 3)");
    else if (lines.empty() && run.cutShort)
        putLine("alreport's device in this session: no Post-reset line, as its run was cut short (section 3)");
    else if (lines.empty() && run.status != 0)
        putFormat(
            "alreport's device in this session: no Post-reset line, as it did not play (exit status %d, section 3)\n",
            run.status);
    else if (lines.empty())
        putLine("alreport's device in this session: no Post-reset line, though its report is complete (section 3): the "
                "library logged none");
    // Lines that were logged are shown even if the run was cut short or failed afterwards: those
    // cases above apply only when there is no line.
    for (const std::string &line : lines)
        showString("alreport's device in this session: ", line, "\n");
    // Comes before the test for the server, so that without a named program the reader is not told
    // of a server that this section would not have used.
    if (program.argument.empty()) {
        putLine("No program named: its own stream is not looked for.");
        return;
    }
    if (!reached(server)) {
        showNotReached();
        putLine("What the program got is in its own log of the library (ALSOFT_LOGLEVEL=3 ALSOFT_LOGFILE=FILE).");
        return;
    }
    bool any = false;
    for (const Stream &stream : server.streams) {
        const Match match = matchOf(stream, program);
        if (!match.process)
            continue;
        any = true;
        putFormat("%s stream %u of process %d", stream.capture ? "Capture" : "Playback", stream.index,
                  static_cast<int>(match.process->pid));
        showString(": ", stream.sampleSpec, "");
        showString(", channel map ", stream.channelMap, "\n");
        const Device *device = findDevice(stream.capture ? server.sources : server.sinks, stream.device);
        // Without its device in the list the stream is still shown, only without the comparison.
        // This covers a stream connected to nothing, as findDevice does not find noIndex either.
        if (device) {
            putFormat("    its %s %u", stream.capture ? "source" : "sink", device->index);
            showString(" (", device->name, "): ");
            showString("", device->sampleSpec, "");
            showString(", channel map ", device->channelMap, "; ");
            showDifference(stream, *device);
        }
    }
    if (!any)
        putLine("No stream of the program at the server (section 5).");
}

// With a named program, its streams are shown whole and the rest in a line each; without one, all
// are shown whole. Each stream is matched anew in both loops, and as matchOf is a pure comparison
// it lands in exactly one of the two groups.
void showStreamsPart(const Program &program, const ServerFacts &server)
{
    showHeading("5. The program's stream at the server");
    showByHand("pactl list sink-inputs; pactl list source-outputs");
    if (!reached(server)) {
        showNotReached();
        return;
    }
    // Said before any list, because the streams below may then be incomplete and "none" may only
    // mean not asked.
    if (!server.cutShortAt.empty())
        showString("(The server stopped answering while ", server.cutShortAt, ": section 6.)\n");
    int own = 0;
    if (!program.argument.empty()) {
        for (const Stream &stream : server.streams) {
            const Match match = matchOf(stream, program);
            if (!match.process)
                continue;
            ++own;
            showOwnStream(stream, match, server);
        }
        // Printed only where a program was named, as own also stays 0 without one.
        if (own == 0) {
            showString("No stream of ", program.argument,
                       " at the server: it does not reach the server (sections 1 and 3), or its stream\n"
                       "has gone.\n");
        }
    }
    if (program.argument.empty()) {
        if (server.streams.empty())
            putLine("Streams at the server: none");
        else
            putFormat("Streams at the server: %zu\n", server.streams.size());
        for (const Stream &stream : server.streams)
            showAnyStream(stream, server);
        return;
    }
    // Cannot wrap below zero, as own counts elements of this same vector: 5 streams with 2 of them
    // the program's leave 3.
    const std::size_t others = server.streams.size() - static_cast<std::size_t>(own);
    putLine(others == 0 ? "Other programs' streams: none" : "Other programs' streams:");
    for (const Stream &stream : server.streams)
        if (!matchOf(stream, program).process)
            showOtherStream(stream, server);
}

// Takes the outcomes of askServer from worst to best, and each but the last returns. The order
// matters: a later case relies on the earlier ones being ruled out.
void showSinksPart(const ServerFacts &server)
{
    showHeading("6. The sink and the device");
    showByHand("pactl info; pactl list sinks; pactl list sources; pactl list cards");
    if (!server.libraryError.empty()) {
        showString("The sound server's client library could not be loaded (package libpulse0): ", server.libraryError,
                   "\n");
        putLine("No server was asked. Without it the library's pulse output cannot start either (section 3).");
        return;
    }
    // An empty cutShortAt tells a connection that failed from one that timed out, for which
    // askServer puts "connecting" there.
    if (!server.connected && server.cutShortAt.empty()) {
        showString("No PulseAudio-protocol server answered at ", server.socket.empty() ? "(none)" : server.socket, "");
        showString(": ", server.connectError, "\n");
        // Three cases: the socket takes connections, it was tried without success, or no folder
        // for it was known. The last prints nothing.
        if (server.pipewireAnswers)
            showString("PipeWire's own socket, ", server.pipewireSocket,
                       ", takes connections: PipeWire runs without its PulseAudio service\n"
                       "(pipewire-pulse), which this command and the library's pulse output talk to; wpctl status\n"
                       "lists its streams and sinks.\n");
        else if (!server.pipewireSocket.empty())
            showString("PipeWire's own socket, ", server.pipewireSocket, ", takes no connection either.\n");
        return;
    }
    // Only the timeout while connecting is left here, so there is an address to name but no error
    // text and no lists.
    if (!server.connected) {
        showString("The server at ", server.socket, "");
        putFormat(" did not answer within %d seconds of connecting (stopped, or overloaded);\n"
                  "nothing was asked of it.\n",
                  connectLimitMs / 1000);
        return;
    }
    showString("Server: ", server.serverName, "");
    showString(" ", server.serverVersion, "");
    showString(", host ", server.hostName, "");
    showString(", user ", server.userName, "");
    showString(", at ", server.socket, "\n");
    // Here the server did connect, so this is a question that went unanswered. The lists from
    // before it are printed below as usual.
    if (!server.cutShortAt.empty()) {
        showString("It stopped answering while ", server.cutShortAt, "");
        // The division drops a remainder, so the limit should be a whole number of seconds for the
        // text to be true: 1500 ms would read as 1.
        putFormat(" (no answer within %d second); what it said before follows.\n", questionLimitMs / 1000);
    }
    showString("Default sink: ", server.defaultSink, "");
    showString("; default source: ", server.defaultSource, "\n");
    putFormat("Sinks: %zu\n", server.sinks.size());
    for (const Device &sink : server.sinks)
        showDevice(sink, server, true);
    putFormat("Sources: %zu\n", server.sources.size());
    for (const Device &source : server.sources)
        showDevice(source, server, false);
    // After a cut the lists of later questions are empty, so a count of 0 means none only where
    // the notice above is absent.
    putFormat("Cards: %zu\n", server.cards.size());
    for (const Card &card : server.cards) {
        putFormat("Card %u: ", card.index);
        showString("", card.name, "");
        // An empty profile stands for a card without an active one, as the card callback leaves
        // it.
        showString(", active profile ", card.profile.empty() ? std::string("none") : card.profile, "");
        showString(" (", card.profileDescription, ")\n");
    }
}
