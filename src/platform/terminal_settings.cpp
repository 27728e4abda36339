#include "platform/terminal_settings.h"

#include <termios.h>

#include <cerrno>
#include <cstring>

namespace zum::platform {
namespace {

struct BaudEntry {
    uint32_t rate;
    speed_t speed;
};

constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedOf(uint32_t rate, speed_t& speed) {
    for (const BaudEntry& entry : kBaudRates) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

uint32_t RateOf(speed_t speed) {
    for (const BaudEntry& entry : kBaudRates) {
        if (entry.speed == speed) return entry.rate;
    }
    return 0;
}

tcflag_t SizeFlag(uint8_t data_bits) {
    switch (data_bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

uint8_t DataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// Reads the terminal's state into a block zeroed first, so nothing undefined is kept.
int ReadState(int fd, termios& state) {
    std::memset(&state, 0, sizeof state);
    return tcgetattr(fd, &state) == 0 ? 0 : errno;
}

}  // namespace

int ReadTerminalLineSettings(int fd, SerialLineSettings& settings) {
    termios state;
    if (const int error = ReadState(fd, state); error != 0) return error;
    settings.baud_rate = RateOf(cfgetospeed(&state));
    settings.data_bits = DataBitsOf(state.c_cflag);
    settings.parity = (state.c_cflag & PARENB) == 0   ? SerialParity::kNone
                      : (state.c_cflag & PARODD) != 0 ? SerialParity::kOdd
                                                      : SerialParity::kEven;
    settings.stop_bits = (state.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return 0;
}

int ApplyTerminalLineSettings(int fd, const SerialLineSettings& settings) {
    speed_t speed = B0;
    if (!SpeedOf(settings.baud_rate, speed) || settings.data_bits < 5 || settings.data_bits > 8 ||
        (settings.stop_bits != 1 && settings.stop_bits != 2)) {
        return EINVAL;
    }
    termios state;
    if (const int error = ReadState(fd, state); error != 0) return error;

    state.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IXON | IXOFF | IXANY | INPCK);
    state.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    state.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    state.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    state.c_cflag |= SizeFlag(settings.data_bits) | CLOCAL | CREAD;
    if (settings.parity != SerialParity::kNone) {
        state.c_cflag |= PARENB;
        state.c_iflag |= INPCK;
        if (settings.parity == SerialParity::kOdd) state.c_cflag |= PARODD;
    }
    if (settings.stop_bits == 2) state.c_cflag |= CSTOPB;
    if (cfsetispeed(&state, speed) != 0 || cfsetospeed(&state, speed) != 0) return EINVAL;
    if (tcsetattr(fd, TCSANOW, &state) != 0) return errno;

    // tcsetattr succeeds when any of the changes was taken: check that all of them were.
    SerialLineSettings applied;
    if (const int error = ReadTerminalLineSettings(fd, applied); error != 0) return error;
    if (applied.baud_rate != settings.baud_rate || applied.data_bits != settings.data_bits ||
        applied.parity != settings.parity || applied.stop_bits != settings.stop_bits ||
        !TerminalIsPlainByteStream(fd)) {
        return EINVAL;
    }
    return 0;
}

bool TerminalIsPlainByteStream(int fd) {
    termios state;
    if (ReadState(fd, state) != 0) return false;
    return (state.c_iflag & (INLCR | IGNCR | ICRNL | IXON | IXOFF | ISTRIP | PARMRK)) == 0 &&
           (state.c_oflag & OPOST) == 0 && (state.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0;
}

}  // namespace zum::platform
