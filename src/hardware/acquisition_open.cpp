#include "hardware/acquisition_open.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "hardware/acquisition_queries.h"

namespace zum::hardware {
namespace {

// A byte taken as a signed 8-bit number (two's complement).
int AsSigned8(uint8_t byte) {
    return byte < 0x80 ? byte : byte - 0x100;
}

// The hardware version answer: two signed bytes, major and minor, shown as "major.minor".
// Replaces the model text only for an answer of exactly two bytes.
int32_t ReadHardwareVersion(AcquisitionDriver& driver, IdentificationBlock& identification) {
    const DriverAnswer answer = QueryDriver(driver, kExtIoVersion);
    if (!answer.ok || answer.length != 2) return kDspLibVersionUnknown;
    const int major = AsSigned8(answer.bytes[0]);
    const int minor = AsSigned8(answer.bytes[1]);
    char* model = identification.model();
    std::memset(model, 0, IdentificationBlock::kTextBytes);
    // "-128.-128" is the longest text: 9 characters and the terminator fit in 16 bytes.
    (void)std::snprintf(model, IdentificationBlock::kTextBytes, "%d.%d", major, minor);
    return 0;
}

// After a failed OpenHW, code 1 says why. A failed code 1 leaves the zeroed answer, which
// counts as an error other than -1, -2, -3.
int32_t OpenFailureState(AcquisitionDriver& driver) {
    const DriverAnswer answer = QueryDriver(driver, kExtIoOpenError);
    const int32_t open_error = answer.ok ? LoadLeI32(answer.bytes.data()) : 0;
    switch (open_error) {
        case -1:
            return kDspLibOpenFailed;
        case -2:
            return kDspLibOpenFailed | kDspLibOpenCause2;
        case -3:
            return kDspLibOpenFailed | kDspLibOpenCause3;
        default:
            return kDspLibOpenFailed | kDspLibOpenCauseOther;
    }
}

}  // namespace

std::string_view IdentificationBlock::Text(size_t at) const {
    const char* text = bytes.data() + at;
    return {text, strnlen(text, kTextBytes)};
}

int32_t OpenAcquisitionDriver(AcquisitionDriver& driver, SampleBlockSink* sink,
                              IdentificationBlock& identification, platform::Console& console) {
    // Each failure of InitHW or of the format ends the sequence with its value: the callback
    // registration and OpenHW follow only an initialised driver that delivers float I/Q.
    // Going on would let a later successful OpenHW overwrite the value with the version
    // result, hiding the failure, and a later failed OpenHW would OR its bits onto 1, where
    // 1|4 could not be told from an open error "other" (5). The format is not looked at
    // when InitHW failed: the driver has not set it.
    identification.bytes.fill(0);
    int format = 0;
    if (!driver.InitHW(identification.name(), identification.model(), &format)) {
        console.Printf("Errore InitHW\n");
        return kDspLibInitFailed;
    }
    if (format != kSampleFormatFloatIq) {
        console.Printf("Errore formato dati: %d\n", format);
        return kDspLibFormatWrong;
    }

    driver.SetCallbackTesk(sink);
    uint8_t before_open = 0;
    int32_t length = 0;
    driver.Cmd_ExtIO(kExtIoBeforeOpen, &before_open, &length);  // the result is not used

    if (driver.OpenHW()) return ReadHardwareVersion(driver, identification);
    console.Printf("Errore OpenHW\n");
    return OpenFailureState(driver);
}

}  // namespace zum::hardware
