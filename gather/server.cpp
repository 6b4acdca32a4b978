// SPDX-License-Identifier: MIT
// The sound server, asked through its own client library, loaded at run time
// as OpenAL loads it: a system without libpulse0 still gets the rest. The
// library's main loop is stepped here, one poll at a time, against each
// step's own deadline, so that a server that does not answer costs that
// step its limit and no more. It asks and changes nothing else: no module
// is loaded, no stream made, no server started.
#include "gather/gather.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// The library's functions, each typed by its own declaration.
struct Pulse {
// The single list of names that the struct's members and loadPulse are both generated from. A
// function added here gets its pointer and its lookup together, so a call through Pulse cannot
// meet a member that loadPulse forgot to fill.
#define PULSE_FUNCTIONS(X)                                                                                             \
    X(pa_mainloop_new)                                                                                                 \
    X(pa_mainloop_free)                                                                                                \
    X(pa_mainloop_get_api)                                                                                             \
    X(pa_mainloop_prepare)                                                                                             \
    X(pa_mainloop_poll)                                                                                                \
    X(pa_mainloop_dispatch)                                                                                            \
    X(pa_context_new)                                                                                                  \
    X(pa_context_unref)                                                                                                \
    X(pa_context_connect)                                                                                              \
    X(pa_context_disconnect)                                                                                           \
    X(pa_context_get_state)                                                                                            \
    X(pa_context_errno)                                                                                                \
    X(pa_context_get_server)                                                                                           \
    X(pa_context_get_server_info)                                                                                      \
    X(pa_context_get_sink_info_list)                                                                                   \
    X(pa_context_get_source_info_list)                                                                                 \
    X(pa_context_get_sink_input_info_list)                                                                             \
    X(pa_context_get_source_output_info_list)                                                                          \
    X(pa_context_get_card_info_list)                                                                                   \
    X(pa_context_get_client_info_list)                                                                                 \
    X(pa_context_get_module_info_list)                                                                                 \
    X(pa_ext_stream_restore_read)                                                                                      \
    X(pa_operation_get_state)                                                                                          \
    X(pa_operation_unref)                                                                                              \
    X(pa_proplist_gets)                                                                                                \
    X(pa_strerror)                                                                                                     \
    X(pa_sample_spec_snprint)                                                                                          \
    X(pa_channel_map_snprint)                                                                                          \
    X(pa_cvolume_snprint_verbose)
// The leading :: makes decltype look up the global function from the pulse headers and not the
// member of the same name being declared. decltype does not evaluate its operand, so nothing here
// needs the program to be linked with libpulse.
#define PULSE_MEMBER(name) decltype(&::name) name = nullptr; // NOLINT(bugprone-macro-parentheses)
    PULSE_FUNCTIONS(PULSE_MEMBER)
#undef PULSE_MEMBER
};

// Loads every function, or says which could not be.
bool loadPulse(Pulse &pulse, std::string &error)
{
    // RTLD_NOW resolves the library's own symbols at once, so a broken installation fails here and
    // not in the middle of a question. RTLD_LOCAL keeps its names out of the lookups of libraries
    // loaded later.
    void *library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, and a std::string must not be assigned from a null pointer,
        // hence the fixed text as a fallback.
        const char *why = dlerror();
        error = why ? why : "libpulse.so.0 could not be loaded";
        return false;
    }
// The macro returns from loadPulse itself, so the error names the first missing function and later
// ones are not tried. Pulse is then only partly filled and must not be used; askServer returns at
// once in that case.
#define PULSE_LOAD(name)                                                                                               \
    pulse.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                                           \
    if (!pulse.name) {                                                                                                 \
        error = "libpulse.so.0 has no " #name;                                                                         \
        return false;                                                                                                  \
    }
    PULSE_FUNCTIONS(PULSE_LOAD)
#undef PULSE_LOAD
    // The library stays loaded: its threads and handlers may outlive a
    // close, and the run ends soon.
    return true;
}

// Milliseconds from the monotonic clock, which setting the system's date does not move, so a
// deadline built from it neither jumps nor stalls. The value means something only as a difference
// from another one.
long long nowMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before the multiplication, so a 32-bit time_t cannot overflow. 12 s
    // and 345678901 ns give 12000 + 345 = 12345; the rest of the millisecond is dropped.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The client library's loop and context with the waiting done on them. Talk borrows all three and
// frees none: askServer makes the loop, then the context, and releases them when the talk is over.
// ask needs both to be set, stepUntil the loop.
struct Talk {
    const Pulse &pulse;
    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;

    // Steps the main loop until `done` holds or `limitMs` has passed; false
    // at the limit, or when the loop fails.
    template <typename Done>
    bool stepUntil(Done done, int limitMs)
    {
        // Fixed once, before the first step: events that keep arriving without fulfilling the
        // condition do not push the deadline back.
        const long long deadline = nowMs() + limitMs;
        // The condition is tested before the clock, so a step that fulfils it just as the time
        // runs out still counts as a success.
        while (!done()) {
            const long long left = deadline - nowMs();
            if (left <= 0)
                return false;
            // The three calls make one turn of the loop and must come in this order: prepare sets
            // the timeout, poll waits, dispatch runs the callbacks, here in the calling thread.
            // The timeout is in microseconds, so 250 ms left become 250000; an int holds that up
            // to 2147483 ms, which bounds the limits that may be passed in.
            if (pulse.pa_mainloop_prepare(loop, static_cast<int>(left * 1000)) < 0 ||
                pulse.pa_mainloop_poll(loop) < 0 || pulse.pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    // One question: the operation's answers reach `callback` until it is
    // done. False when it was not done within its limit.
    template <typename Start>
    bool ask(Start start)
    {
        // A null operation means that the library did not send the question at all. There is
        // nothing to wait for, so it counts as done: the facts it would have filled stay as they
        // were, and askEverything goes on with the next question.
        pa_operation *operation = start();
        if (!operation)
            return true;
        const bool done = stepUntil(
            [&] {
                // The wait also ends when the context leaves the ready state, since a lost
                // connection brings no more answers and would otherwise cost the whole limit. Such
                // an end returns true, as a finished question does; false is left for the deadline
                // and a failing loop.
                return pulse.pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
                       pulse.pa_context_get_state(context) != PA_CONTEXT_READY;
            },
            questionLimitMs);
        // Gives back the reference that start() returned, on a timeout as well. This does not
        // cancel the question: the context may still hold the operation.
        pulse.pa_operation_unref(operation);
        return done;
    }
};

// What a callback needs, behind the one void pointer that the library hands through to it: the
// functions to format with and the facts to write into. Both are borrowed and must outlive the
// questions.
struct Asked {
    const Pulse *pulse;
    ServerFacts *facts;
};

// The property as a copy, because the list belongs to the library and is good only during the
// callback. A missing list, a missing key and a value that is not text all come back as an empty
// string, so later code tests for empty and never for null.
std::string property(const Pulse &pulse, const pa_proplist *properties, const char *key)
{
    const char *value = properties ? pulse.pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

// The library's own wording of a sample format, such as "s16le 2ch 44100Hz". The buffer has the
// size the library's header gives for this call, so the text is not cut.
std::string sampleSpecText(const Pulse &pulse, const pa_sample_spec &format)
{
    char text[PA_SAMPLE_SPEC_SNPRINT_MAX];
    pulse.pa_sample_spec_snprint(text, sizeof text, &format);
    return text;
}

// The channel positions separated by commas, such as "front-left,front-right". positionsOf in
// server_parts.cpp splits this text again to compare two maps, so the separator matters beyond
// display.
std::string channelMapText(const Pulse &pulse, const pa_channel_map &map)
{
    char text[PA_CHANNEL_MAP_SNPRINT_MAX];
    pulse.pa_channel_map_snprint(text, sizeof text, &map);
    return text;
}

// The volume of each channel as text, with the mute flag beside it. The map supplies the channel
// names, and the final 1 asks for decibels too: a channel at 32768 of 65536 reads as 50% and
// -18.06 dB.
Volume volumeOf(const Pulse &pulse, const pa_cvolume &volume, const pa_channel_map &map, int mute)
{
    char text[PA_CVOLUME_SNPRINT_VERBOSE_MAX];
    pulse.pa_cvolume_snprint_verbose(text, sizeof text, &volume, &map, 1);
    return {text, mute != 0};
}

// Takes a plain int so that sinks and sources can share it: the library gives PA_SOURCE_RUNNING,
// IDLE and SUSPENDED the same values as the sink constants, 0, 1 and 2. Other values, such as the
// invalid state -1, become "unknown".
std::string stateText(int state)
{
    switch (state) {
    case PA_SINK_RUNNING: return "running";
    case PA_SINK_IDLE: return "idle";
    case PA_SINK_SUSPENDED: return "suspended";
    default: return "unknown";
    }
}

// Serves pa_sink_info and pa_source_info, whose fields used here have the same names. Two members
// are left to others: monitorOf to the callback that lists sources, and isDefault to the end of
// askEverything, when the default names are known.
template <typename Info>
Device deviceOf(const Pulse &pulse, const Info &info)
{
    Device device;
    device.index = info.index;
    // The library's strings may be null and live only as long as the callback, so each is checked
    // and then copied.
    device.name = info.name ? info.name : "";
    device.description = info.description ? info.description : "";
    device.driver = info.driver ? info.driver : "";
    device.state = stateText(info.state);
    device.sampleSpec = sampleSpecText(pulse, info.sample_spec);
    device.channelMap = channelMapText(pulse, info.channel_map);
    device.rate = info.sample_spec.rate;
    device.channels = info.sample_spec.channels;
    // Both latencies are in microseconds; showLatency turns them into milliseconds.
    device.latencyUs = info.latency;
    device.configuredLatencyUs = info.configured_latency;
    device.volume = volumeOf(pulse, info.volume, info.channel_map, info.mute);
    device.ownerModule = info.owner_module;
    return device;
}

// Serves pa_sink_input_info and pa_source_output_info. The device index is left to the caller, as
// that field is called sink in one and source in the other; capture records which of the two lists
// the index belongs to.
template <typename Info>
Stream streamOf(const Pulse &pulse, const Info &info, bool capture)
{
    Stream stream;
    stream.capture = capture;
    stream.index = info.index;
    stream.client = info.client;
    stream.ownerModule = info.owner_module;
    stream.driver = info.driver ? info.driver : "";
    stream.sampleSpec = sampleSpecText(pulse, info.sample_spec);
    stream.channelMap = channelMapText(pulse, info.channel_map);
    stream.rate = info.sample_spec.rate;
    stream.channels = info.sample_spec.channels;
    stream.applicationName = property(pulse, info.proplist, PA_PROP_APPLICATION_NAME);
    // Kept as the text the client sent, not parsed: it may be absent or not a number. matchOf
    // compares it with a pid written out in decimal.
    stream.processId = property(pulse, info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    stream.processBinary = property(pulse, info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    stream.mediaName = property(pulse, info.proplist, PA_PROP_MEDIA_NAME);
    // The key under which module-stream-restore notes the name of its entry for this stream. It
    // equals RestoreEntry::name where the server holds something, which is how showRestore joins
    // the two.
    stream.restoreId = property(pulse, info.proplist, "module-stream-restore.id");
    stream.volume = volumeOf(pulse, info.volume, info.channel_map, info.mute);
    // A corked stream is one that its client has paused: it exists at the server but moves no
    // sound.
    stream.corked = info.corked != 0;
    return stream;
}

// PipeWire's own socket, where its PulseAudio service did not answer: one
// that takes a connection is a PipeWire that runs.
void lookForPipeWire(ServerFacts &facts, const Session &session)
{
    // An environment variable that is set but empty counts as unset here, for the folder as for
    // the socket's name.
    const char *dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    const char *remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string folder = dir && *dir ? dir : session.runtimeDir;
    if (folder.empty())
        return;
    // With the folder /run/user/1000 and no PIPEWIRE_REMOTE this gives /run/user/1000/pipewire-0.
    // It is stored before anything is tried, so that section 6 can name the socket even when the
    // attempt fails; it stays empty only where no folder is known.
    facts.pipewireSocket = folder + "/" + (remote && *remote ? remote : "pipewire-0");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The >= keeps one byte for the closing zero: Linux has 108 bytes in sun_path, so a path of
    // 107 characters fits and one of 108 does not. The zero itself comes from the initialisation
    // of address.
    if (facts.pipewireSocket.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, facts.pipewireSocket.c_str(), facts.pipewireSocket.size());
    // Non-blocking, so that a PipeWire that is stopped with a full queue of connections makes
    // connect fail at once instead of hanging: no deadline guards this call.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    // Only whether the connection is taken matters. Nothing is sent, and the socket is closed
    // straight after.
    facts.pipewireAnswers = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
}

// Puts the questions one after another and then joins their answers. Needs a context in the ready
// state. What the callbacks gathered before a timeout stays in facts, with cutShortAt naming the
// question that got no answer in time.
void askEverything(Talk &talk, ServerFacts &facts)
{
    const Pulse &pulse = talk.pulse;
    // Lives on this stack frame while the library holds its address as callback data. A question
    // that timed out may still be pending, so the loop must not be stepped again once this
    // function has returned; askServer only tears down after it.
    Asked asked{&pulse, &facts};
    pa_context *context = talk.context;
    // start is a plain function pointer, which a lambda converts to only without captures. That is
    // why the callbacks get their state through Asked and not by capturing it.
    struct Question {
        const char *what;
        pa_operation *(*start)(pa_context *, Asked *);
    };
    // The order decides what is lost when the server falls silent, as later questions are then not
    // asked. Each text must read on from "stopped answering while", since sections 5 and 6 print
    // it so.
    static constexpr Question questions[] = {
        {"asking for the server's name",
         [](pa_context *c, Asked *a) {
             return a->pulse->pa_context_get_server_info(
                 c,
                 [](pa_context *, const pa_server_info *info, void *data) {
                     auto *f = static_cast<Asked *>(data)->facts;
                     // The server's description comes in a single call without an end marker; a
                     // null info means that the request failed, and the names stay empty.
                     if (!info)
                         return;
                     f->serverName = info->server_name ? info->server_name : "";
                     f->serverVersion = info->server_version ? info->server_version : "";
                     f->hostName = info->host_name ? info->host_name : "";
                     f->userName = info->user_name ? info->user_name : "";
                     f->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                     f->defaultSource = info->default_source_name ? info->default_source_name : "";
                 },
                 a);
         }},
        {"listing the sinks",
         [](pa_context *c, Asked *a) {
             return a->pulse->pa_context_get_sink_info_list(
                 c,
                 [](pa_context *, const pa_sink_info *info, int eol, void *data) {
                     auto *in = static_cast<Asked *>(data);
                     // The list callbacks share one protocol: a call with eol 0 for each item,
                     // then a last one without an item, where eol is positive at the end of the
                     // list and negative on an error. An empty or refused list therefore adds
                     // nothing.
                     if (eol == 0 && info)
                         in->facts->sinks.push_back(deviceOf(*in->pulse, *info));
                 },
                 a);
         }},
        {"listing the sources",
         [](pa_context *c, Asked *a) {
             return a->pulse->pa_context_get_source_info_list(
                 c,
                 [](pa_context *, const pa_source_info *info, int eol, void *data) {
                     auto *in = static_cast<Asked *>(data);
                     if (eol != 0 || !info)
                         return;
                     Device source = deviceOf(*in->pulse, *info);
                     // For a source that monitors no sink this is the library's invalid index,
                     // 4294967295, which showDevice tests as noIndex.
                     source.monitorOf = info->monitor_of_sink;
                     in->facts->sources.push_back(source);
                 },
                 a);
         }},
        {"listing the playback streams",
         [](pa_context *c, Asked *a) {
             return a->pulse->pa_context_get_sink_input_info_list(
                 c,
                 [](pa_context *, const pa_sink_input_info *info, int eol, void *data) {
                     auto *in = static_cast<Asked *>(data);
                     if (eol != 0 || !info)
                         return;
                     Stream stream = streamOf(*in->pulse, *info, false);
                     stream.device = info->sink;
                     in->facts->streams.push_back(stream);
                 },
                 a);
         }},
        {"listing the capture streams",
         [](pa_context *c, Asked *a) {
             return a->pulse->pa_context_get_source_output_info_list(
                 c,
                 [](pa_context *, const pa_source_output_info *info, int eol, void *data) {
                     auto *in = static_cast<Asked *>(data);
                     if (eol != 0 || !info)
                         return;
                     Stream stream = streamOf(*in->pulse, *info, true);
                     stream.device = info->source;
                     // Capture streams join the playback ones in the same vector. The server
                     // numbers the two kinds apart, so an index identifies a stream only together
                     // with its capture flag.
                     in->facts->streams.push_back(stream);
                 },
                 a);
         }},
        {"listing the clients",
         [](pa_context *c, Asked *a) {
             return a->pulse->pa_context_get_client_info_list(
                 c,
                 [](pa_context *, const pa_client_info *info, int eol, void *data) {
                     auto *in = static_cast<Asked *>(data);
                     if (eol != 0 || !info)
                         return;
                     const Pulse &p = *in->pulse;
                     in->facts->clients.push_back({info->index, property(p, info->proplist, PA_PROP_APPLICATION_NAME),
                                                   property(p, info->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                                                   property(p, info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)});
                 },
                 a);
         }},
        {"listing the cards",
         [](pa_context *c, Asked *a) {
             return a->pulse->pa_context_get_card_info_list(
                 c,
                 [](pa_context *, const pa_card_info *info, int eol, void *data) {
                     auto *f = static_cast<Asked *>(data)->facts;
                     if (eol != 0 || !info)
                         return;
                     Card card;
                     card.index = info->index;
                     card.name = info->name ? info->name : "";
                     // Null when the card has no active profile; the empty name left in the card
                     // is later printed as "none".
                     if (const pa_card_profile_info2 *active = info->active_profile2) {
                         card.profile = active->name ? active->name : "";
                         card.profileDescription = active->description ? active->description : "";
                     }
                     f->cards.push_back(card);
                 },
                 a);
         }},
        {"listing the modules",
         [](pa_context *c, Asked *a) {
             return a->pulse->pa_context_get_module_info_list(
                 c,
                 [](pa_context *, const pa_module_info *info, int eol, void *data) {
                     auto *f = static_cast<Asked *>(data)->facts;
                     if (eol == 0 && info)
                         f->modules.push_back(
                             {info->index, info->name ? info->name : "", info->argument ? info->argument : ""});
                 },
                 a);
         }},
        {"reading what the server remembers of streams",
         [](pa_context *c, Asked *a) {
             // Set before the request is sent, so it holds even if the request is refused or never
             // answered. Whether the server did answer is told by restoreOffered.
             a->facts->restoreAsked = true;
             return a->pulse->pa_ext_stream_restore_read(
                 c,
                 [](pa_context *, const pa_ext_stream_restore_info *info, int eol, void *data) {
                     auto *in = static_cast<Asked *>(data);
                     // A negative eol is a refusal, as from a server without this extension.
                     // Leaving restoreOffered false keeps "does not say" apart from "holds
                     // nothing" in showRestore.
                     if (eol < 0)
                         return;
                     // Set for the end marker as well as for an entry, so a server that offers the
                     // extension but remembers nothing still counts as offering it.
                     in->facts->restoreOffered = true;
                     if (eol != 0 || !info)
                         return;
                     RestoreEntry entry;
                     entry.name = info->name ? info->name : "";
                     entry.device = info->device ? info->device : "";
                     // An entry may hold no volume, which the library shows as zero channels.
                     // There is then nothing to format, and only the mute flag is taken over.
                     entry.hasVolume = info->volume.channels > 0;
                     if (entry.hasVolume)
                         entry.volume = volumeOf(*in->pulse, info->volume, info->channel_map, info->mute);
                     else
                         entry.volume.muted = info->mute != 0;
                     in->facts->restore.push_back(entry);
                 },
                 a);
         }},
    };
    // Stops at the first question that runs out of time, as a silent server would cost each
    // further one its full limit. The joining below is skipped too: it needs the streams, the
    // clients and the default names together.
    for (const Question &question : questions) {
        if (!talk.ask([&] { return question.start(context, &asked); })) {
            facts.cutShortAt = question.what;
            return;
        }
    }
    // A stream that gives neither a process id nor an application name borrows both, with the
    // binary, from the client that owns it. A stream with either of the two keeps its own values,
    // so the two sources are not mixed.
    for (Stream &stream : facts.streams) {
        if (!stream.processId.empty() || !stream.applicationName.empty())
            continue;
        for (const Client &client : facts.clients)
            if (client.index == stream.client) {
                stream.applicationName = client.applicationName;
                stream.processId = client.processId;
                stream.processBinary = client.processBinary;
                // Remembered so that showOwnStream can say that the process id is the client's and
                // not the stream's own.
                stream.applicationOfClient = true;
            }
    }
    // The server gives its defaults by name and not by index, so the marks are set by comparing
    // names once the lists are complete.
    for (Device &sink : facts.sinks)
        sink.isDefault = sink.name == facts.defaultSink;
    for (Device &source : facts.sources)
        source.isDefault = source.name == facts.defaultSource;
}

} // namespace

// The outcome is read from four members. libraryError: nothing could be asked. connectError: the
// connection failed. cutShortAt without connected: connecting took too long. connected: the
// questions were put, and cutShortAt then names the one that went unanswered, if any.
ServerFacts askServer(const Session &session)
{
    ServerFacts facts;
    Pulse pulse;
    if (!loadPulse(pulse, facts.libraryError))
        return facts;
    Talk talk{pulse};
    talk.loop = pulse.pa_mainloop_new();
    if (!talk.loop) {
        facts.connectError = "cannot make the client library's main loop";
        return facts;
    }
    talk.context = pulse.pa_context_new(pulse.pa_mainloop_get_api(talk.loop), "alreport-gather");
    if (!talk.context) {
        facts.connectError = "cannot make a client context";
        pulse.pa_mainloop_free(talk.loop);
        return facts;
    }
    // The server that the client library's own settings name (PULSE_SERVER,
    // client.conf, the runtime folder), never one started for the purpose.
    const bool started = pulse.pa_context_connect(talk.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    // The states that end the wait. Those in between, such as authorizing and setting the client's
    // name, keep the loop stepping.
    const auto settled = [&] {
        const pa_context_state_t state = pulse.pa_context_get_state(talk.context);
        return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    };
    // Where connecting could not even begin, started is false and the loop is not stepped; the
    // error is then read straight away below.
    const bool inTime = started && talk.stepUntil(settled, connectLimitMs);
    // Read whatever the outcome, so that a failure can name the address that was tried. It may be
    // null when there is none, and the text is copied before the context that owns it goes.
    const char *server = pulse.pa_context_get_server(talk.context);
    facts.socket = server ? server : "";
    // A failure within the time has an error to show and is worth the look for a bare PipeWire. A
    // timeout is kept apart: something may well hold the socket there, only without answering.
    if (!started || (inTime && pulse.pa_context_get_state(talk.context) != PA_CONTEXT_READY)) {
        facts.connectError = pulse.pa_strerror(pulse.pa_context_errno(talk.context));
        lookForPipeWire(facts, session);
    } else if (!inTime) {
        facts.cutShortAt = "connecting";
    } else {
        facts.connected = true;
        askEverything(talk, facts);
    }
    // The context goes before the loop, since it uses the loop's API to the end. This path is
    // shared by success, failure and timeout, as a context exists in all three.
    pulse.pa_context_disconnect(talk.context);
    pulse.pa_context_unref(talk.context);
    pulse.pa_mainloop_free(talk.loop);
    return facts;
}
