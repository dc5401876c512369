#pragma once

// What the privileged helper puts back when the low-latency switch goes off. The helper keeps
// the range it found itself, in a folder only root may write, so that no caller (and nothing in
// a user's folder) can name the range a root process sets. Plain C++ without Qt, for the helper.

#include "bluez/mgmtlink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Mgmt {

// The kernel's own default (30–50 ms): what goes back when nothing was kept.
inline constexpr ConnRange kernelDefault{24, 40};

// One of the ranges the program asks for by name.
bool isNamedRange(ConnRange range);

// What one run of the helper does, from its verb, the adapter's range as found and what was
// kept for the adapter. Nothing for a verb the helper does not know.
struct Plan {
    // The range to set; nothing leaves the adapter as it is.
    std::optional<ConnRange> set;
    enum class Kept { leave, write, remove } kept = Kept::leave;
    // With Kept::write: the range to keep.
    ConnRange keep{};
};
std::optional<Plan> plan(std::string_view verb, std::optional<ConnRange> found, std::optional<ConnRange> kept);

// The kept ranges, a small file per adapter index ("hci0": "24 40\n") in one folder. The folder
// is made 0700 if missing and used only when it is a real folder of this process's user that
// nobody else may write; a file that is not a regular file or holds anything but a valid range
// reads as nothing.
class KeptRanges
{
public:
    explicit KeptRanges(std::string folder);

    std::optional<ConnRange> read(std::uint16_t index) const;
    // 0 or the errno of what failed; the file is replaced whole or not at all.
    int write(std::uint16_t index, ConnRange range) const;
    void remove(std::uint16_t index) const;

private:
    // 0 when the folder is there and safe to use, else an errno.
    int prepare() const;
    std::string path(std::uint16_t index) const;

    std::string m_folder;
};

} // namespace Mgmt
