#include "tools/ecusim/AdapterModel.h"

namespace
{
// An FTDI full-speed chip sends 64-byte packets, two of them its modem status.
const std::size_t ftdiPacketData = 62;
// A CH340's bulk endpoint takes 32 bytes a packet.
const std::size_t ch340Packet = 32;
// Its makers give no timeout for a packet not yet full: three character times is our figure.
const int ch340SilenceChars = 3;
// A 16550 raises its time-out interrupt after four character times with nothing received or read.
const int uartSilenceChars = 4;
const std::chrono::milliseconds usbFrame(1);

std::size_t packetOf(AdapterKind kind, unsigned value)
{
    switch (kind)
    {
    case AdapterKind::Ftdi:
        return ftdiPacketData;
    case AdapterKind::Ch340:
        return ch340Packet;
    case AdapterKind::Uart:
        return value;
    default:
        return 0;
    }
}

int silenceCharsOf(AdapterKind kind)
{
    return kind == AdapterKind::Ch340 ? ch340SilenceChars : kind == AdapterKind::Uart ? uartSilenceChars : 0;
}
} // namespace

AdapterModel::AdapterModel(AdapterKind kind, unsigned value, Clock::duration byteTime)
    : kind(kind), latency(std::chrono::milliseconds(kind == AdapterKind::Ftdi ? value : 0)),
      packet(packetOf(kind, value)), silence(byteTime * silenceCharsOf(kind)), lastTransfer(Clock::now())
{
}

void AdapterModel::release(std::size_t count)
{
    if (count == 0)
        return;
    releases.push_back(count);
    heldCount -= count;
}

void AdapterModel::arrive(Clock::time_point at, std::size_t count)
{
    advance(at);
    if (kind == AdapterKind::None)
    {
        releases.push_back(count);
        return;
    }
    if (kind == AdapterKind::UsbFrame && heldCount == 0)
    {
        // Frames end on whole milliseconds of the monotonic clock.
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
        frameEnd = Clock::time_point(sinceEpoch + usbFrame);
    }
    heldCount += count;
    lastArrival = at;
    // A full packet (an FTDI's, a CH340's) goes at once and restarts the FTDI's timer; a FIFO at its
    // trigger level interrupts, and the driver reads all it holds.
    if (packet != 0 && heldCount >= packet)
    {
        if (kind == AdapterKind::Uart)
            release(heldCount);
        while (heldCount >= packet)
            release(packet);
        lastTransfer = at;
    }
}

void AdapterModel::advance(Clock::time_point now)
{
    switch (kind)
    {
    case AdapterKind::Ftdi:
        if (now < lastTransfer + latency)
            return;
        // The timer runs out: what is held goes (with none, a packet of status only), and counts anew.
        release(heldCount);
        lastTransfer += latency * ((now - lastTransfer) / latency);
        return;
    case AdapterKind::Ch340:
    case AdapterKind::Uart:
        if (heldCount != 0 && now >= lastArrival + silence)
            release(heldCount);
        return;
    case AdapterKind::UsbFrame:
        if (heldCount != 0 && now >= frameEnd)
            release(heldCount);
        return;
    case AdapterKind::None:
        return;
    }
}

std::size_t AdapterModel::takeRelease()
{
    if (releases.empty())
        return 0;
    const std::size_t count = releases.front();
    releases.pop_front();
    return count;
}

AdapterModel::Clock::time_point AdapterModel::nextRelease() const
{
    if (heldCount == 0)
        return Clock::time_point::max();
    switch (kind)
    {
    case AdapterKind::Ftdi:
        return lastTransfer + latency;
    case AdapterKind::Ch340:
    case AdapterKind::Uart:
        return lastArrival + silence;
    case AdapterKind::UsbFrame:
        return frameEnd;
    case AdapterKind::None:
        break;
    }
    return Clock::time_point::max();
}

void AdapterModel::clear()
{
    heldCount = 0;
    releases.clear();
    lastTransfer = Clock::now();
}
