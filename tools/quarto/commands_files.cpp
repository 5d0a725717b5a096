// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// File commands in the recording directory: get, put, append, rm, cut, fits.
#include <cctype>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "cmd_media.h"
#include "commands.h"
#include "files/listing.h"
#include "files/names.h"
#include "localfile/localfile.h"
#include "output.h"
#include "progress.h"
#include "reasons.h"

namespace {

// One object serves the six subcommands of this file. Each registers the fields it uses, and the
// others keep these defaults, which the actions read as "not given".
struct FileOptions {
    std::string device, name, local;
    bool realtime = false;
    bool verify = false, rescue = false;  // put/append --verify, get --rescue (cmd_verify.cpp)
    // Either empty or exactly two values, since the option is declared with expected(2); code that
    // finds it not empty may index both.
    std::vector<uint32_t> blocks;         // --blocks FIRST COUNT
    // The range of cut, from its positionals FIRST and COUNT.
    uint32_t first = 0, count = 0;
};

// What went wrong with a step on the disc file name that also reads (or writes) the local
// path: a name missing from DVD_RTAV (one that differs only in case is a slip: 64 with the
// disc's spelling), the local path's own problem, or a block range outside the file.
[[noreturn]] void Explain(ToolFailure f, CQuartoRecorder& r, const std::string& device,
                          const std::string& name, bool nameOnDisc, const std::string& local,
                          bool localForWriting, const FileOptions* range = nullptr) {
    // A "not found" code can mean the disc name or the local path, so the directory is asked which
    // it was. With nameOnDisc false, as in put, the name is not expected to exist and the question
    // is skipped.
    if ((f.code == ERROR_FILE_NOT_FOUND || f.code == ERROR_PATH_NOT_FOUND) && !name.empty() && nameOnDisc) {
        // Starts as true so that a directory that cannot be read here does not blame the name: the
        // failure then falls through to the checks below with its own code.
        bool present = true;
        std::vector<ListedFile> files;
        try {
            present = r.FileExists(Wide(name).c_str()) != 0;
            if (!present) files = ListRecordingDirectory(r);
        } catch (const CWin32Exception&) {
        }
        if (!present) {
            const auto lower = [](std::string t) {
                // The cast is needed because tolower is undefined for a negative char, which a
                // byte of a UTF-8 name can be. Both sides go through the same function, so
                // non-ASCII bytes compare alike.
                for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
                return t;
            };
            // For "vr_movie.vro" with VR_MOVIE.VRO on the disc this throws the usage failure that
            // names the disc's spelling. With no such near match the plain "no file" failure
            // follows.
            for (const ListedFile& file : files)
                if (lower(Narrow(file.name)) == lower(name))
                    throw UsageFailure{"no file " + ShownName(name) + " in DVD_RTAV: did you mean " +
                                       Narrow(file.name) + "?"};
            f.meaning = "no file " + ShownName(name) + " in DVD_RTAV";
            f.next = "quarto ls " + device + " lists the files";
            throw f;
        }
    }
    // The local path is considered only while nothing better is known: a meaning set earlier
    // stays, and an invalid parameter or a device check is not put down to the local file.
    if (!local.empty() && f.meaning.empty() && f.code != ERROR_INVALID_PARAMETER &&
        f.code != RECERR_DEVICE_CHECK) {
        if (std::string problem = LocalPathProblem(local, f.code, localForWriting); !problem.empty()) {
            f.meaning = problem;
            // The earlier hint belonged to the bare code and need not fit the local path's
            // problem, so it is dropped.
            f.next.clear();
            throw f;
        }
    }
    // Applies to a name that was to be new, which in this file is put. The failure gets its words
    // here and is thrown at the end.
    if (f.code == ERROR_FILE_EXISTS && !name.empty() && !nameOnDisc) {
        f.meaning = name + " is already on the disc";
        f.next = "quarto rm " + device + " " + name + " first, or give another NAME";
    }
    if (f.code == ERROR_INVALID_PARAMETER && range) {
        // get passes its range in the two values of --blocks, cut in first and count; an empty
        // vector tells which one it is.
        const uint32_t first = range->blocks.empty() ? range->first : range->blocks[0];
        const uint32_t count = range->blocks.empty() ? range->count : range->blocks[1];
        uint64_t blocks = 0;
        try {
            // Rounds up to whole blocks: 5000 bytes in blocks of 2048 give (5000 + 2047) / 2048 =
            // 3.
            for (const ListedFile& file : ListRecordingDirectory(r))
                if (Narrow(file.name) == name)
                    blocks = (file.size + r.Drive().BlockLength() - 1) / r.Drive().BlockLength();
        } catch (const CWin32Exception&) {
        }
        // The sum is made in 64 bits because the refused range may reach past 32: first 4294967295
        // with count 2 prints an end of 4294967296, where a 32-bit sum would wrap to 0.
        f.meaning = "blocks " + std::to_string(first) + " to " + std::to_string(uint64_t(first) + count - 1) +
                    " are not all inside " + name + " (it has " + std::to_string(blocks) + " blocks)";
    }
    throw f;
}

template <typename Fn>
auto FileStep(Session& session, CQuartoRecorder& r, const std::string& step, const std::string& name,
              const std::string& local, bool localForWriting, Fn&& fn, const FileOptions* range = nullptr,
              bool nameOnDisc = true) {
    // Runs fn as a session step and returns its result. A ToolFailure goes to Explain by value,
    // which can then reword its copy. Explain does not return, so the try branch alone sets the
    // return type.
    try {
        return session.Step(step, fn);
    } catch (const ToolFailure& f) {
        Explain(f, r, session.Device(), name, nameOnDisc, local, localForWriting, range);
    }
}

// A copy of an entry that is not a file says what it is, and for a link where it points.
template <typename Fn>
auto CopyOfAFile(CQuartoRecorder& r, const std::string& device, const std::string& step,
                 const std::string& name, Fn&& fn) {
    // Called inside the step's function, where the library's CWin32Exception still carries its
    // reason. That reason tells an entry of the wrong type from other failures.
    try {
        return fn();
    } catch (const CWin32Exception& e) {
        // The bare throw passes every other failure on as it came, with its code and reason
        // intact.
        if (e.GetReason().field != udf::Field::EntryFileType) throw;
        std::string what = name + " is " + FileTypeWords(uint8_t(e.GetReason().value));
        try {
            // The link's target is an extra: if the directory cannot be listed, the error is
            // dropped and the message goes out without it.
            for (const ListedFile& f : ListRecordingDirectory(r))
                if (f.name == Wide(name) && !f.linkTarget.empty()) what += " to " + Narrow(f.linkTarget);
        } catch (const CWin32Exception&) {
        }
        // Keeps the library's code and sets a meaning of its own. As the meaning is not empty,
        // Explain does not go on to look for a problem with the local path.
        throw ToolFailure{.step = step,
                          .code = e.GetCode(),
                          .detail = {},
                          .device = device,
                          .meaning = what + "; nothing copied"};
    }
}

int Get(const FileOptions& o) {
    // Comes before the session is made, so a name that breaks a rule is refused without opening
    // the device.
    RequireUsableName(o.device, o.name, "NAME");
    Session session(o.device);
    CQuartoRecorder& r = session.Directory(false);
    // Without LOCAL the copy goes to the current folder under the disc name's last component.
    const std::string local = o.local.empty() ? BaseName(o.name) : o.local;
    ProgressBar bar(o.rescue ? "rescue" : "copy");
    // A rescue takes its own path with its own report and exit status. It ignores o.blocks, which
    // is sound because the parser refuses --rescue together with --blocks.
    if (o.rescue) return RescueGet(session, r, o.name, local, o.realtime, bar);
    const std::string step = "copying " + o.name + " from the disc";
    // true marks the local path as one being written, so a failure there is explained as a problem
    // of the destination. The options go along so that a refused block range can be named.
    const uint64_t bytes = FileStep(
        session, r, step, o.name, local, true,
        [&] {
            return CopyOfAFile(r, o.device, step, o.name, [&] {
                // The block copy takes no file type, so --realtime is not consulted when a range
                // is given.
                if (!o.blocks.empty())
                    return r.CopyBlocksFromDisc(Wide(o.name).c_str(), Local(local).c_str(), o.blocks[0],
                                                o.blocks[1], &bar);
                return r.CopyFileFromDisc(o.realtime ? FILETYPE_REALTIME : FILETYPE_REGULAR,
                                          Wide(o.name).c_str(), Local(local).c_str(), &bar);
            });
        },
        &o);
    bar.Finish();
    const nlohmann::json result = {{"name", o.name}, {"local", local}, {"bytes", bytes}};
    // An empty range is a success that leaves an empty local file, and the line says so instead of
    // reporting 0 bytes copied.
    if (!o.blocks.empty() && o.blocks[1] == 0)
        Emit(result, o.name + ": COUNT is 0, no blocks copied; " + local + " is empty\n");
    else
        Emit(result, o.name + ": " + std::to_string(bytes) + " bytes (" + HumanBytes(bytes) + ") copied to " +
                         local + "\n");
    return EXIT_OK;
}

// The name a new or appended file takes on the disc: NAME, or the local file's own name.
std::string DiscName(const FileOptions& o) { return o.name.empty() ? BaseName(o.local) : o.name; }

// Goes from the cheapest check to the first change: the name's rules, then the mounted volume,
// then the identifier, then the directory, then the data. A name refused on the way leaves the
// disc without a new DVD_RTAV.
int Put(const FileOptions& o) {
    const std::string name = DiscName(o);
    // A LOCAL such as "movies/" has no last component. The general name check would merely call
    // the disc name empty, so this case gets words that point to LOCAL and to the missing NAME.
    if (o.name.empty() && name.empty()) {
        ToolFailure failure{"checking the disc name of LOCAL", ERROR_INVALID_PARAMETER, {}, o.device};
        failure.meaning = "LOCAL " + o.local + " ends in no file name";
        failure.next = "give NAME, the name on the disc";
        throw failure;
    }
    // The last argument tells the user which argument the bad name came from, since NAME may have
    // been left out.
    RequireUsableName(o.device, name, o.name.empty() ? "LOCAL (give NAME to choose another)" : "NAME");
    Session session(o.device);
    CQuartoRecorder& r = session.Mounted();
    // The library refuses a bad name before it writes; the tool checks it before it creates
    // the recording directory as well.
    session.Step("checking the disc name \"" + ShownName(name) + "\"",
                 [&] { files::FileIdentifierOf(Wide(name).c_str()); });
    // true creates DVD_RTAV when it is missing; the other commands here that open the directory
    // pass false.
    session.Directory(true);
    ProgressBar bar("copy");
    // The closing false says that the name is not expected on the disc. A "not found" is then
    // looked for in LOCAL, and a "file exists" is explained as a name already taken.
    FileStep(
        session, r, "copying " + o.local + " to the disc as " + name, name, o.local, false,
        [&] {
            r.CopyFileToDisc(o.realtime ? FILETYPE_REALTIME : FILETYPE_REGULAR, Wide(name).c_str(),
                             Local(o.local).c_str(), &bar);
        },
        nullptr, false);
    bar.Finish();
    // 249 and 5 are the UDF file types for a real-time file and for an ordinary one.
    const nlohmann::json result = {{"name", name},
                                   {"local", o.local},
                                   {"fileType", o.realtime ? 249 : 5},
                                   {"fileTypeName", o.realtime ? "real-time" : "ordinary"}};
    if (!o.verify) {
        Emit(result, name + " written (" + (o.realtime ? "real-time" : "ordinary") + " file)\n");
        return EXIT_OK;
    }
    // In text form the write is confirmed before the verify starts, so the user knows the file is
    // there even if the comparison fails. In JSON form nothing is printed yet: VerifyWritten
    // prints one object with these keys and its own.
    if (!Output().json)
        std::printf("%s written (%s file)\n", name.c_str(), o.realtime ? "real-time" : "ordinary");
    return VerifyWritten(session, r, "put", name, o.local, 0, bar, result);
}

// NAME falls back to the last component of LOCAL, as in put, but here it must already be on the
// disc: the directory is opened without creating it, and a missing name is explained as such.
int Append(const FileOptions& o) {
    const std::string name = DiscName(o);
    RequireUsableName(o.device, name, o.name.empty() ? "LOCAL (give NAME to choose another)" : "NAME");
    Session session(o.device);
    CQuartoRecorder& r = session.Directory(false);
    ProgressBar bar("copy");
    uint64_t before = 0;  // where the appended bytes start, for --verify
    // Must be read before the append, as the length afterwards includes the new bytes. With 6144
    // bytes recorded, LOCAL is compared with the disc file from byte 6144 on.
    if (o.verify)
        before = FileStep(session, r, "reading " + name, name, {}, false,
                          [&] { return RecordedBytesOfFile(r, Wide(name).c_str()); });
    FileStep(session, r, "appending " + o.local + " to " + name, name, o.local, false,
             [&] { r.AppendFileToDisc(Wide(name).c_str(), Local(o.local).c_str(), &bar); });
    bar.Finish();
    const nlohmann::json result = {{"name", name}, {"local", o.local}};
    if (!o.verify) {
        Emit(result, o.local + " appended to " + name + "\n");
        return EXIT_OK;
    }
    if (!Output().json) std::printf("%s appended to %s\n", o.local.c_str(), name.c_str());
    // The offset limits the data comparison to the appended part, because LOCAL holds nothing of
    // what was there before.
    return VerifyWritten(session, r, "append", name, o.local, before, bar, result);
}

int Remove(const FileOptions& o) {
    RequireUsableName(o.device, o.name, "NAME");
    Session session(o.device);
    CQuartoRecorder& r = session.Directory(false);
    // The empty local path keeps Explain from looking for a local cause, since deleting touches no
    // local file.
    FileStep(session, r, "deleting " + o.name, o.name, {}, false,
             [&] { r.DeleteFile(Wide(o.name).c_str()); });
    Emit({{"name", o.name}, {"deleted", true}}, o.name + " deleted\n");
    return EXIT_OK;
}

int Cut(const FileOptions& o) {
    RequireUsableName(o.device, o.name, "NAME");
    Session session(o.device);
    CQuartoRecorder& r = session.Directory(false);
    // Passing the options lets a refused range be reported with its first and last block and the
    // file's length in blocks.
    FileStep(
        session, r, "cutting blocks out of " + o.name, o.name, {}, false,
        [&] { r.RemoveBlockRange(Wide(o.name).c_str(), o.first, o.count); }, &o);
    const nlohmann::json result = {{"name", o.name}, {"first", o.first}, {"count", o.count}};
    // Handled apart because the last block is computed as first + count - 1, which has no meaning
    // for an empty range. With first 10 and count 4 the other line reads "blocks 10 to 13
    // removed".
    if (o.count == 0)
        Emit(result, o.name + ": COUNT is 0, no blocks removed; the file is unchanged\n");
    else
        Emit(result, o.name + ": blocks " + std::to_string(o.first) + " to " +
                         std::to_string(o.first + o.count - 1) + " removed\n");
    return EXIT_OK;
}

// Needs the mounted volume but not DVD_RTAV, so it can answer for a disc that has no recording
// directory yet. Nothing is written.
int Fits(const FileOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Mounted();
    // Measuring is a local step, so a failure is tied to the local path and not to the drive.
    const uint64_t size = session.LocalStep("measuring " + o.local, o.local, false,
                                            [&] { return GetLocalFileSize(Local(o.local)); });
    uint64_t needed = 0;
    // needed is filled by the library through the pointer and can differ from the file's size, so
    // both numbers are reported.
    const BOOL fits = session.Step("checking the free space", [&] {
        return r.CheckSpaceForFile(o.realtime ? FILETYPE_REALTIME : FILETYPE_REGULAR, size, &needed);
    });
    Emit({{"local", o.local}, {"fits", fits != 0}, {"bytes", size}, {"bytesNeeded", needed}},
         std::string(fits ? "yes" : "no") + " (" + std::to_string(needed) + " bytes needed, " +
             HumanBytes(needed) + ")\n");
    // A "no" is an answer with its own exit status, which a script can tell from a failed
    // operation.
    return fits ? EXIT_OK : EXIT_ANSWER_NO;
}

}  // namespace

void AddFileCommands(CLI::App& app, ToolContext& context) {
    // Shared by the lambdas below, because CLI11 writes into the fields during parsing, after this
    // function has returned.
    auto o = std::make_shared<FileOptions>();
    const auto bind = [&context, o](CLI::App* sub, int (*run)(const FileOptions&)) {
        // Parsing stores the chosen command in context.action and nothing more. The command runs
        // later, when the options are complete, and the copied pointer keeps them alive until
        // then.
        sub->callback([&context, o, run] { context.action = [o, run] { return run(*o); }; });
    };

    CLI::App* get = AddCommand(app, context, "get", "copy a file of the recording directory to a local file",
                               "Copies NAME from DVD_RTAV to LOCAL (default: NAME in the current folder). "
                               "--realtime reads it as a real-time file (unbuffered, streaming reads); "
                               "--blocks FIRST COUNT copies COUNT blocks from the file's block FIRST. "
                               "--rescue goes on past unreadable blocks: a failed transfer is read again "
                               "block by block, what still cannot be read is written as zero bytes, and "
                               "the ranges are listed (exit status 7). Example: quarto get disc.img "
                               "VR_MOVIE.VRO movie.vro --realtime --rescue");
    get->add_option("DEVICE", o->device, "drive or image")->required();
    get->add_option("NAME", o->name, "file name in DVD_RTAV")->required();
    get->add_option("LOCAL", o->local, "local file to write");
    get->add_flag("--realtime", o->realtime, "read as a real-time file");
    // The option's pointer is kept so that --rescue can be declared incompatible with it; CLI11
    // then refuses the pair before an action runs.
    CLI::Option* blocks =
        get->add_option("--blocks", o->blocks, "a block range of the file (not with --rescue)")
            ->expected(2)
            ->option_text("FIRST COUNT");
    get->add_flag("--rescue", o->rescue, "copy what can be read, zero bytes for the rest (not with --blocks)")
        ->excludes(blocks);
    bind(get, Get);

    CLI::App* put =
        AddCommand(app, context, "put", "write a local file into the recording directory",
                   "Writes LOCAL as a new file NAME (default: the local file's name) of DVD_RTAV, "
                   "creating DVD_RTAV when it is missing. --realtime writes a real-time file "
                   "(file type 249: on ECC boundaries, cut at the zones, with streaming writes). "
                   "--verify then reads every block written back and compares it with LOCAL (exit "
                   "status 8 and one line naming the first bad block when they differ; the file stays "
                   "on the disc). Example: quarto put disc.img movie.vro VR_MOVIE.VRO --realtime --verify");
    put->add_option("DEVICE", o->device, "drive or image")->required();
    put->add_option("LOCAL", o->local, "local file to read")->required();
    // Not required: an empty name makes DiscName take LOCAL's last component.
    put->add_option("NAME", o->name, "file name in DVD_RTAV");
    put->add_flag("--realtime", o->realtime, "write a real-time file");
    put->add_flag("--verify", o->verify, "read the written blocks back and compare them");
    bind(put, Put);

    CLI::App* append =
        AddCommand(app, context, "append", "append a local file to a file of the recording directory",
                   "Appends the bytes of LOCAL to NAME (default: the local file's name) in the "
                   "real-time form. --verify then reads the appended blocks back and compares them "
                   "with LOCAL (exit status 8 when they differ). Example: quarto append disc.img "
                   "second.vro VR_MOVIE.VRO --verify");
    append->add_option("DEVICE", o->device, "drive or image")->required();
    append->add_option("LOCAL", o->local, "local file to read")->required();
    append->add_option("NAME", o->name, "file name in DVD_RTAV");
    append->add_flag("--verify", o->verify, "read the appended blocks back and compare them");
    bind(append, Append);

    CLI::App* rm = AddCommand(app, context, "rm", "delete a file of the recording directory",
                              "Deletes NAME from DVD_RTAV and gives its blocks back.");
    rm->add_option("DEVICE", o->device, "drive or image")->required();
    rm->add_option("NAME", o->name, "file name in DVD_RTAV")->required();
    bind(rm, Remove);

    CLI::App* cut =
        AddCommand(app, context, "cut", "cut a block range out of a file",
                   "Removes COUNT blocks from block FIRST of NAME; the data after them follow the "
                   "data before them.");
    cut->add_option("DEVICE", o->device, "drive or image")->required();
    cut->add_option("NAME", o->name, "file name in DVD_RTAV")->required();
    // Stored in first and count and not in blocks, which stays empty for cut; Explain tells the
    // two commands apart by that.
    cut->add_option("FIRST", o->first, "first block of the range")->required();
    cut->add_option("COUNT", o->count, "number of blocks")->required();
    bind(cut, Cut);

    CLI::App* fits = AddCommand(app, context, "fits", "tell whether a local file would fit on the disc",
                                "Prints yes (exit status 0) or no (exit status 2) and the bytes needed. "
                                "--realtime asks for a real-time file.");
    fits->add_option("DEVICE", o->device, "drive or image")->required();
    fits->add_option("LOCAL", o->local, "local file")->required();
    // Selects the file type for the space check, so it should match the way the file will be put.
    fits->add_flag("--realtime", o->realtime, "as a real-time file");
    bind(fits, Fits);
}
