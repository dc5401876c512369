// flipmote-link-range: sets one adapter's default LE connection interval range, or puts back
// the range it had. It runs as root through pkexec, so it takes exactly these forms and nothing
// else, and changes nothing but the two range entries:
//
//   flipmote-link-range ADAPTER fast|apple
//   flipmote-link-range ADAPTER restore
//
// ADAPTER is "hciN" or the adapter's address. The range to put back is the one the helper found
// when it first set one of its own, kept under /run (so a reboot, which resets the adapter,
// forgets it too), or else the kernel's default; restore changes only a range of its own.
// Exit status: 0 done, 2 wrong arguments, 3 no such adapter, 4 the kernel lacks the command,
// 5 not permitted, 6 the kernel refused or did not answer, or the range could not be kept.

#include "bluez/keptrange.h"
#include "bluez/mgmtlink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

enum Exit { done = 0, usage = 2, noAdapter = 3, unsupported = 4, notPermitted = 5, failed = 6 };

constexpr const char *keptFolder = "/run/flipmote-link-range";

int fail(int code, const char *what)
{
    std::fprintf(stderr, "flipmote-link-range: %s\n", what);
    return code;
}

int failReply(const Mgmt::Reply &reply, const char *doing)
{
    std::string what = doing;
    if (reply.errorNumber) {
        what += ": ";
        what += std::strerror(reply.errorNumber);
        return fail(reply.errorNumber == EPERM || reply.errorNumber == EACCES ? notPermitted : failed, what.c_str());
    }
    switch (reply.status) {
    case Mgmt::Status::unknownCommand:
        return fail(unsupported, (what + ": the kernel does not know the command").c_str());
    case Mgmt::Status::permissionDenied:
        return fail(notPermitted, (what + ": permission denied (needs CAP_NET_ADMIN)").c_str());
    case Mgmt::Status::invalidIndex:
        return fail(noAdapter, (what + ": the adapter is gone").c_str());
    default:
        return fail(failed, (what + ": refused with status " + std::to_string(int(reply.status))).c_str());
    }
}

// Started with a standard descriptor closed, the next file opened would take its number: the
// management socket could become standard error and an error line a command to the kernel.
void openStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number, which is this one: those below it are open by now.
        if (::open("/dev/null", O_RDWR) != fd)
            std::_Exit(failed);
    }
}

} // namespace

int main(int argc, char **argv)
{
    openStandardDescriptors();
    const char *help = "usage: flipmote-link-range ADAPTER fast|apple|restore";
    if (argc != 3)
        return fail(usage, help);
    const std::string_view adapter = argv[1];
    const std::string_view verb = argv[2];
    if (!Mgmt::parseIndex(adapter) && !Mgmt::parseAddress(adapter))
        return fail(usage, "ADAPTER is hciN or the adapter's address");
    if (!Mgmt::plan(verb, std::nullopt, std::nullopt))
        return fail(usage, help);

    Mgmt::Socket socket;
    if (socket.openError() == EAFNOSUPPORT || socket.openError() == EPROTONOSUPPORT)
        return fail(unsupported, "this kernel has no Bluetooth");
    if (socket.openError())
        return fail(failed, std::strerror(socket.openError()));
    const auto index = socket.resolve(adapter);
    if (!index)
        return fail(noAdapter, "no such adapter");

    std::optional<Mgmt::ConnRange> before;
    const Mgmt::Reply read = socket.readRange(*index, &before);
    if (!read.ok())
        return failReply(read, "reading the range");
    const Mgmt::KeptRanges kept(keptFolder);
    const Mgmt::Plan plan = *Mgmt::plan(verb, before, kept.read(*index));
    // Kept before anything changes: a range that could not be kept could not be put back.
    if (plan.kept == Mgmt::Plan::Kept::write) {
        if (const int error = kept.write(*index, plan.keep))
            return fail(failed, (std::string("keeping the range to put back: ") + std::strerror(error)).c_str());
    }
    std::optional<Mgmt::ConnRange> after = before;
    if (plan.set) {
        const Mgmt::Reply set = socket.setRange(*index, *plan.set);
        if (!set.ok())
            return failReply(set, "setting the range");
        const Mgmt::Reply check = socket.readRange(*index, &after);
        if (!check.ok())
            return failReply(check, "reading the range back");
        if (after != plan.set)
            return fail(failed, "the kernel kept another range");
    }
    if (plan.kept == Mgmt::Plan::Kept::remove)
        kept.remove(*index);
    // One line for the caller's log: what is set now and what was there.
    std::printf("hci%u %u %u was %u %u\n", unsigned(*index), after ? unsigned(after->min) : 0u,
                after ? unsigned(after->max) : 0u, before ? unsigned(before->min) : 0u,
                before ? unsigned(before->max) : 0u);
    return done;
}
