#pragma once

// The kernel's Bluetooth management interface, as far as the link's connection interval needs
// it: reading and setting an adapter's default LE connection interval range. Plain C++ without
// Qt, because the privileged helper that sets the range links it too and should stay small.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Mgmt {

// An LE connection interval range in the radio's units of 1.25 ms.
struct ConnRange {
    std::uint16_t min = 0;
    std::uint16_t max = 0;
    bool operator==(const ConnRange &) const = default;
};

// What the Bluetooth core allows for a connection interval: 7.5 ms to 4 s, min not above max.
bool isValid(ConnRange range);

// The ranges the program asks for (peripheral/linkranges.h), by the name the helper takes.
std::optional<ConnRange> namedRange(std::string_view name);

// The types of the two entries in Read/Set Default System Configuration, as the kernel's
// mgmt_config.c numbers them (earlier drafts of the interface document had 0x001a/0x001b).
inline constexpr std::uint16_t typeMinInterval = 0x0017;
inline constexpr std::uint16_t typeMaxInterval = 0x0018;

inline constexpr std::uint16_t opReadIndexList = 0x0003;
inline constexpr std::uint16_t opReadInfo = 0x0004;
inline constexpr std::uint16_t opReadDefaultConfig = 0x004b;
inline constexpr std::uint16_t opSetDefaultConfig = 0x004c;
inline constexpr std::uint16_t noIndex = 0xffff;

enum class Status : std::uint8_t {
    success = 0x00,
    unknownCommand = 0x01,
    invalidParameters = 0x0d,
    invalidIndex = 0x11,
    permissionDenied = 0x14,
};

// The parameters of Set Default System Configuration that set the range, and nothing else.
std::vector<std::uint8_t> encodeRange(ConnRange range);
// The range out of Read Default System Configuration's reply; nothing when either entry is
// missing or any entry runs past the end.
std::optional<ConnRange> decodeRange(const std::uint8_t *data, std::size_t size);

// "hci0" … "hci65534" to the index; nothing else is an index.
std::optional<std::uint16_t> parseIndex(std::string_view text);
// "AA:BB:CC:DD:EE:FF" (either case) to the address as the kernel orders it, least significant
// byte first; nothing else is an address.
std::optional<std::array<std::uint8_t, 6>> parseAddress(std::string_view text);

// A reply to one command: errorNumber is set when the socket failed (no reply at all).
struct Reply {
    int errorNumber = 0;
    Status status = Status::success;
    std::vector<std::uint8_t> params;
    bool ok() const { return errorNumber == 0 && status == Status::success; }
};

// The answer to opcode on index in one packet read from the control socket; nothing when the
// packet is anything else (another command's answer, an event every listener gets, a torn one).
std::optional<Reply> matchReply(const std::uint8_t *data, std::size_t size, std::uint16_t opcode, std::uint16_t index);

// One HCI control channel socket. Opening needs no privilege; commands that change anything are
// refused with permissionDenied unless the process has CAP_NET_ADMIN.
class Socket
{
public:
    Socket();
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // errno when the socket could not be opened (EAFNOSUPPORT: a kernel without Bluetooth), else 0.
    int openError() const { return m_error; }
    // Sends one command and waits at most timeoutMs for its answer, skipping events meant for
    // other commands or other listeners.
    Reply command(std::uint16_t opcode, std::uint16_t index, const std::vector<std::uint8_t> &params = {},
                  int timeoutMs = 2000);

    // The adapter's index for "hciN" or for its address; nothing when no adapter answers to it.
    std::optional<std::uint16_t> resolve(std::string_view adapter);
    Reply readRange(std::uint16_t index, std::optional<ConnRange> *range);
    Reply setRange(std::uint16_t index, ConnRange range);

private:
    int m_fd = -1;
    int m_error = 0;
};

} // namespace Mgmt
