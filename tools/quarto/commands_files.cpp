// File commands in the recording directory: get, put, append, rm, cut, fits.
#include <cstdio>
#include <memory>

#include "cmd_media.h"
#include "commands.h"
#include "files/listing.h"
#include "files/names.h"
#include "localfile/localfile.h"
#include "progress.h"
#include "reasons.h"

namespace {

struct FileOptions {
    std::string device, name, local;
    bool realtime = false;
    bool verify = false, rescue = false;  // put/append --verify, get --rescue (cmd_verify.cpp)
    std::vector<uint32_t> blocks;         // --blocks FIRST COUNT
    uint32_t first = 0, count = 0;
};

int Get(const FileOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Directory(false);
    const std::string local = o.local.empty() ? BaseName(o.name) : o.local;
    ProgressBar bar;
    const std::string step = "copying " + o.name + " from the disc";
    uint64_t bytes = 0;
    try {
        if (o.rescue) return RescueGet(session, r, o.name, local, o.realtime, bar);
        if (!o.blocks.empty())
            bytes = r.CopyBlocksFromDisc(Wide(o.name).c_str(), Local(local).c_str(), o.blocks[0], o.blocks[1],
                                         &bar);
        else
            bytes = r.CopyFileFromDisc(o.realtime ? FILETYPE_REALTIME : FILETYPE_REGULAR,
                                       Wide(o.name).c_str(), Local(local).c_str(), &bar);
    } catch (const CWin32Exception& e) {
        // An entry that is not a file: say what it is, and for a link where it points.
        if (e.GetReason().field == udf::Field::EntryFileType) {
            std::string detail = o.name + " is " + FileTypeWords(uint8_t(e.GetReason().value));
            for (const ListedFile& f : ListRecordingDirectory(r))
                if (f.name == Wide(o.name) && !f.linkTarget.empty()) detail += " to " + Narrow(f.linkTarget);
            throw ToolFailure{step, e.GetCode(), detail + "; nothing copied", o.device};
        }
        session.Fail(step, e);
    }
    bar.Finish();
    if (!o.blocks.empty() && o.blocks[1] == 0)
        std::printf("%s: COUNT is 0, no blocks copied; %s is empty\n", o.name.c_str(), local.c_str());
    else
        std::printf("%s: %llu bytes copied to %s\n", o.name.c_str(), (unsigned long long)bytes,
                    local.c_str());
    return EXIT_OK;
}

// The name a new or appended file takes on the disc: NAME, or the local file's own name.
std::string DiscName(const FileOptions& o) { return o.name.empty() ? BaseName(o.local) : o.name; }

int Put(const FileOptions& o) {
    Session session(o.device);
    const std::string name = DiscName(o);
    CQuartoRecorder& r = session.Mounted();
    // The library refuses a bad name before it writes; the tool checks it before it creates
    // the recording directory as well.
    session.Step("checking the disc name \"" + name + "\"",
                 [&] { files::FileIdentifierOf(Wide(name).c_str()); });
    session.Directory(true);
    ProgressBar bar;
    session.Step("copying " + o.local + " to the disc as " + name, [&] {
        r.CopyFileToDisc(o.realtime ? FILETYPE_REALTIME : FILETYPE_REGULAR, Wide(name).c_str(),
                         Local(o.local).c_str(), &bar);
    });
    bar.Finish();
    std::printf("%s written (%s file)\n", name.c_str(), o.realtime ? "real-time" : "ordinary");
    if (o.verify) return VerifyWritten(session, r, "put", name, o.local, 0, bar);
    return EXIT_OK;
}

int Append(const FileOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Directory(false);
    const std::string name = DiscName(o);
    ProgressBar bar;
    uint64_t before = 0;  // where the appended bytes start, for --verify
    if (o.verify)
        before = session.Step("reading " + name, [&] { return RecordedBytesOfFile(r, Wide(name).c_str()); });
    session.Step("appending " + o.local + " to " + name,
                 [&] { r.AppendFileToDisc(Wide(name).c_str(), Local(o.local).c_str(), &bar); });
    bar.Finish();
    std::printf("%s appended to %s\n", o.local.c_str(), name.c_str());
    if (o.verify) return VerifyWritten(session, r, "append", name, o.local, before, bar);
    return EXIT_OK;
}

int Remove(const FileOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Directory(false);
    session.Step("deleting " + o.name, [&] { r.DeleteFile(Wide(o.name).c_str()); });
    std::printf("%s deleted\n", o.name.c_str());
    return EXIT_OK;
}

int Cut(const FileOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Directory(false);
    session.Step("cutting blocks out of " + o.name,
                 [&] { r.RemoveBlockRange(Wide(o.name).c_str(), o.first, o.count); });
    if (o.count == 0)
        std::printf("%s: COUNT is 0, no blocks removed; the file is unchanged\n", o.name.c_str());
    else
        std::printf("%s: blocks %u to %u removed\n", o.name.c_str(), o.first, o.first + o.count - 1);
    return EXIT_OK;
}

int Fits(const FileOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Mounted();
    const uint64_t size =
        session.Step("measuring " + o.local, [&] { return GetLocalFileSize(Local(o.local)); });
    uint64_t needed = 0;
    const BOOL fits = session.Step("checking the free space", [&] {
        return r.CheckSpaceForFile(o.realtime ? FILETYPE_REALTIME : FILETYPE_REGULAR, size, &needed);
    });
    std::printf("%s (%llu bytes needed)\n", fits ? "yes" : "no", (unsigned long long)needed);
    return fits ? EXIT_OK : EXIT_ANSWER_NO;
}

}  // namespace

void AddFileCommands(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<FileOptions>();
    const auto bind = [&context, o](CLI::App* sub, int (*run)(const FileOptions&)) {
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
    CLI::Option* blocks =
        get->add_option("--blocks", o->blocks, "FIRST COUNT: a block range of the file")->expected(2);
    get->add_flag("--rescue", o->rescue, "copy what can be read, zero bytes for the rest")->excludes(blocks);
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
                   "data before them. A range over all of the file's blocks removes the file, as rm "
                   "does.");
    cut->add_option("DEVICE", o->device, "drive or image")->required();
    cut->add_option("NAME", o->name, "file name in DVD_RTAV")->required();
    cut->add_option("FIRST", o->first, "first block of the range")->required();
    cut->add_option("COUNT", o->count, "number of blocks")->required();
    bind(cut, Cut);

    CLI::App* fits = AddCommand(app, context, "fits", "tell whether a local file would fit on the disc",
                                "Prints yes (exit status 0) or no (exit status 2) and the bytes needed. "
                                "--realtime asks for a real-time file.");
    fits->add_option("DEVICE", o->device, "drive or image")->required();
    fits->add_option("LOCAL", o->local, "local file")->required();
    fits->add_flag("--realtime", o->realtime, "as a real-time file");
    bind(fits, Fits);
}
