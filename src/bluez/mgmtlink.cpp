/*
 * Speaks the kernel's management protocol over a raw Bluetooth control socket. Commands are packed
 * by hand as little-endian bytes, and Socket::command writes one and then reads packets until
 * matchReply recognises the answer. resolve, readRange and setRange are built on that exchange,
 * with encodeRange and decodeRange turning a range into parameters and back. The parsers return
 * nothing rather than a partial result. An adapter's name or address goes through resolve first,
 * since the other commands take an index.
 */
#include "bluez/mgmtlink.h"

#include "peripheral/linkranges.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Mgmt {

namespace {

// The kernel's Bluetooth socket constants, spelt here so the program needs no libbluetooth.
constexpr int afBluetooth = 31;
constexpr int btprotoHci = 1;
constexpr unsigned short channelControl = 3;
// Handed to bind through a cast, so field order and widths must match the kernel's sockaddr_hci.
struct SockaddrHci {
    sa_family_t family;
    unsigned short device;
    unsigned short channel;
};

constexpr std::uint16_t evCommandComplete = 0x0001;
constexpr std::uint16_t evCommandStatus = 0x0002;
// Opcode or event, index and parameter length, two bytes each. The length does not count these six
// bytes.
constexpr std::size_t headerSize = 6;

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters.
std::uint16_t le16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}
void putLe16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value & 0xff));
    out.push_back(std::uint8_t(value >> 8));
}

} // namespace

bool isValid(ConnRange range)
{
    // The two missing tests follow from the third: with min <= max, min cannot pass the upper
    // bound nor max fall below the lower one.
    return range.min >= 0x0006 && range.max <= 0x0c80 && range.min <= range.max;
}

std::optional<ConnRange> namedRange(std::string_view name)
{
    for (const LinkRanges::Named &named : {LinkRanges::fast, LinkRanges::apple})
        if (name == named.name)
            return ConnRange{named.min, named.max};
    return std::nullopt;
}

std::vector<std::uint8_t> encodeRange(ConnRange range)
{
    std::vector<std::uint8_t> out;
    // Each entry is a type, a length byte and the value, five bytes in all: a min of 6 becomes 17
    // 00 02 06 00.
    for (const auto &[type, value] : {std::pair{typeMinInterval, range.min}, std::pair{typeMaxInterval, range.max}}) {
        putLe16(out, type);
        out.push_back(2);
        putLe16(out, value);
    }
    return out;
}

std::optional<ConnRange> decodeRange(const std::uint8_t *data, std::size_t size)
{
    std::optional<std::uint16_t> min, max;
    std::size_t at = 0;
    while (at < size) {
        // Type and length take three bytes. Having them here also keeps the subtraction below from
        // wrapping round.
        if (size - at < 3)
            return std::nullopt;
        const std::uint16_t type = le16(data + at);
        const std::size_t length = data[at + 2];
        if (size - at - 3 < length)
            return std::nullopt;
        // Entries of another type or length are stepped over, not refused, as the reply may carry
        // other settings. If a type repeats, the last one counts.
        if (length == 2 && type == typeMinInterval)
            min = le16(data + at + 3);
        if (length == 2 && type == typeMaxInterval)
            max = le16(data + at + 3);
        at += 3 + length;
    }
    if (!min || !max)
        return std::nullopt;
    return ConnRange{*min, *max};
}

std::optional<std::uint16_t> parseIndex(std::string_view text)
{
    // At most five digits can follow "hci", so value stays within 99999 and cannot overflow before
    // it is compared with noIndex.
    if (text.size() < 4 || text.size() > 8 || text.substr(0, 3) != "hci")
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text.substr(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    // No leading zeros: "hci01" is nobody's name, and one adapter has one spelling.
    if ((text.size() > 4 && text[3] == '0') || value >= noIndex)
        return std::nullopt;
    return std::uint16_t(value);
}

std::optional<std::array<std::uint8_t, 6>> parseAddress(std::string_view text)
{
    if (text.size() != 17)
        return std::nullopt;
    std::array<std::uint8_t, 6> address{};
    for (std::size_t i = 0; i < 6; ++i) {
        // The colons sit at 2, 5, 8, 11 and 14, just before each pair but the first.
        if (i > 0 && text[i * 3 - 1] != ':')
            return std::nullopt;
        unsigned byte = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = text[i * 3 + j];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = unsigned(c - 'A' + 10);
            else
                return std::nullopt;
            byte = byte * 16 + digit;
        }
        // Text has the most significant byte first and the kernel has it last: in
        // "AA:BB:CC:DD:EE:FF", AA lands in address[5] and FF in address[0].
        address[5 - i] = std::uint8_t(byte);
    }
    return address;
}

std::optional<Reply> matchReply(const std::uint8_t *data, std::size_t size, std::uint16_t opcode, std::uint16_t index)
{
    // Index Added, New Settings and the like reach every control socket: not ours.
    if (size < headerSize + 3)
        return std::nullopt;
    const std::uint16_t event = le16(data);
    const std::size_t length = le16(data + 4);
    // The stated length must fit in what was read and cover the opcode and status, or the copy
    // below would run outside the packet.
    if ((event != evCommandComplete && event != evCommandStatus) || le16(data + 2) != index
        || length + headerSize > size || length < 3 || le16(data + headerSize) != opcode)
        return std::nullopt;
    Reply reply;
    reply.status = Status(data[headerSize + 2]);
    // A Command Status carries no parameters beyond the status, so params stays empty.
    if (event == evCommandComplete)
        reply.params.assign(data + headerSize + 3, data + headerSize + length);
    return reply;
}

Socket::Socket()
{
    m_fd = ::socket(afBluetooth, SOCK_RAW | SOCK_CLOEXEC, btprotoHci);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    SockaddrHci address{};
    address.family = afBluetooth;
    // The control channel is bound to no single adapter; the index travels in each packet instead.
    address.device = noIndex;
    address.channel = channelControl;
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        // Saved before close, which may overwrite errno.
        m_error = errno;
        ::close(m_fd);
        m_fd = -1;
    }
}

Socket::~Socket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Reply Socket::command(std::uint16_t opcode, std::uint16_t index, const std::vector<std::uint8_t> &params, int timeoutMs)
{
    Reply reply;
    if (m_fd < 0) {
        // Must not be 0: Reply starts out as success, so ok() would take a failure for an answer.
        reply.errorNumber = m_error ? m_error : EBADF;
        return reply;
    }
    std::vector<std::uint8_t> packet;
    putLe16(packet, opcode);
    putLe16(packet, index);
    putLe16(packet, std::uint16_t(params.size()));
    packet.insert(packet.end(), params.begin(), params.end());
    if (::write(m_fd, packet.data(), packet.size()) != ssize_t(packet.size())) {
        reply.errorNumber = errno ? errno : EIO;
        return reply;
    }
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole wait, so a stream of unrelated events cannot prolong it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t buffer[1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A negative timeout would make poll wait for ever, so an expired deadline ends here.
        if (left <= 0) {
            reply.errorNumber = ETIMEDOUT;
            return reply;
        }
        pollfd ready{m_fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0) {
            reply.errorNumber = polled == 0 ? ETIMEDOUT : errno;
            return reply;
        }
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            reply.errorNumber = errno;
            return reply;
        }
        if (auto answer = matchReply(buffer, std::size_t(got), opcode, index))
            return *answer;
    }
}

std::optional<std::uint16_t> Socket::resolve(std::string_view adapter)
{
    const auto index = parseIndex(adapter);
    const auto address = index ? std::nullopt : parseAddress(adapter);
    if (!index && !address)
        return std::nullopt;
    const Reply list = command(opReadIndexList, noIndex);
    if (!list.ok() || list.params.size() < 2)
        return std::nullopt;
    // The stated count is capped by the bytes that came: 7 bytes of params hold at most (7 - 2) /
    // 2 = 2 indexes.
    const std::size_t count = std::min<std::size_t>(le16(list.params.data()), (list.params.size() - 2) / 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t candidate = le16(list.params.data() + 2 + 2 * i);
        if (index && candidate == *index)
            return candidate;
        // The list holds just indexes, so finding an address costs one more command per adapter.
        // An adapter whose info cannot be read is passed over.
        if (address) {
            const Reply info = command(opReadInfo, candidate);
            if (info.ok() && info.params.size() >= 6 && std::memcmp(info.params.data(), address->data(), 6) == 0)
                return candidate;
        }
    }
    return std::nullopt;
}

Reply Socket::readRange(std::uint16_t index, std::optional<ConnRange> *range)
{
    // An ok reply can still leave *range empty, when the entries are missing or torn; callers have
    // to check both.
    Reply reply = command(opReadDefaultConfig, index);
    *range = reply.ok() ? decodeRange(reply.params.data(), reply.params.size()) : std::nullopt;
    return reply;
}

Reply Socket::setRange(std::uint16_t index, ConnRange range)
{
    return command(opSetDefaultConfig, index, encodeRange(range));
}

} // namespace Mgmt
