#include "bluez/keptrange.h"

#include "peripheral/linkranges.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mgmt {

bool isNamedRange(ConnRange range)
{
    for (const LinkRanges::Named &named : {LinkRanges::fast, LinkRanges::apple})
        if (range == ConnRange{named.min, named.max})
            return true;
    return false;
}

std::optional<Plan> plan(std::string_view verb, std::optional<ConnRange> found, std::optional<ConnRange> kept)
{
    Plan result;
    if (const auto named = namedRange(verb)) {
        result.set = named;
        // Only a range of the system's is worth putting back; over one of ours (the other phone
        // family's, or ours again after the program restarted) what was kept stays.
        if (found && !isNamedRange(*found)) {
            result.kept = Plan::Kept::write;
            result.keep = *found;
        }
        return result;
    }
    if (verb != "restore")
        return std::nullopt;
    // Only a range of ours is undone. Whatever else the adapter has (an administrator's choice,
    // the kernel's default after the adapter came back) is the system's and stays.
    const bool ours = found ? isNamedRange(*found) : kept.has_value();
    if (ours)
        result.set = kept ? *kept : kernelDefault;
    result.kept = Plan::Kept::remove;
    return result;
}

namespace {

std::string format(ConnRange range)
{
    return std::to_string(range.min) + ' ' + std::to_string(range.max) + '\n';
}

} // namespace

KeptRanges::KeptRanges(std::string folder) : m_folder(std::move(folder)) {}

std::string KeptRanges::path(std::uint16_t index) const
{
    return m_folder + "/hci" + std::to_string(index);
}

int KeptRanges::prepare() const
{
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    if (::lstat(m_folder.c_str(), &st) != 0)
        return errno;
    // A link, somebody else's folder or one others may write would let them choose what a root
    // process sets later.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return EPERM;
    return 0;
}

std::optional<ConnRange> KeptRanges::read(std::uint16_t index) const
{
    if (prepare() != 0)
        return std::nullopt;
    const int fd = ::open(path(index).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    char text[32] = {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    // Exactly what write() puts there, or nothing.
    unsigned min = 0, max = 0;
    if (std::sscanf(text, "%4u %4u", &min, &max) != 2)
        return std::nullopt;
    const ConnRange range{std::uint16_t(min), std::uint16_t(max)};
    if (!isValid(range) || std::string_view(text, std::size_t(got)) != format(range))
        return std::nullopt;
    return range;
}

int KeptRanges::write(std::uint16_t index, ConnRange range) const
{
    if (const int error = prepare())
        return error;
    const std::string target = path(index);
    const std::string temporary = target + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const std::string text = format(range);
    int error = 0;
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(temporary.c_str());
    return error;
}

void KeptRanges::remove(std::uint16_t index) const
{
    if (prepare() == 0)
        ::unlink(path(index).c_str());
}

} // namespace Mgmt
