// Opening the acquisition driver at start-up, and the identification it leaves behind.
//
// Start-up calls OpenAcquisitionDriver once, on the main thread, and keeps its result as the
// start value of DspLibErrorState; the identification commands read the IdentificationBlock
// it filled. The texts printed here go to the console in the system's own words.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hardware/acquisition_driver.h"
#include "platform/console.h"

namespace zum::hardware {

// The driver's name (bytes 0-15) and model text (bytes 16-31) from InitHW; after a
// successful open the model text is replaced by the hardware version ("1.3"). Either text
// fills its 16 bytes without a terminator when it is 16 characters long.
struct IdentificationBlock {
    static constexpr size_t kBytes = 32;
    static constexpr size_t kTextBytes = 16;

    std::array<char, kBytes> bytes{};

    char* name() { return bytes.data(); }
    char* model() { return bytes.data() + kTextBytes; }
    const char* data() const { return bytes.data(); }
    // The texts up to their first zero byte, at most 16 characters.
    std::string_view NameText() const { return Text(0); }
    std::string_view ModelText() const { return Text(kTextBytes); }

  private:
    std::string_view Text(size_t at) const;
};

// Values of DspLibErrorState that the open sequence sets.
inline constexpr int32_t kDspLibInitFailed = 1;       // InitHW failed
inline constexpr int32_t kDspLibFormatWrong = 2;      // sample format other than 7
inline constexpr int32_t kDspLibOpenFailed = 4;       // OpenHW failed; with one cause below
inline constexpr int32_t kDspLibOpenCause2 = 0x20;    // open error -2
inline constexpr int32_t kDspLibOpenCause3 = 0x80;    // open error -3
inline constexpr int32_t kDspLibOpenCauseOther = 1;   // open error other than -1, -2, -3
inline constexpr int32_t kDspLibVersionUnknown = -1;  // opened, but no 2-byte version answer

// Runs the driver's open sequence and returns the start value of DspLibErrorState:
//   InitHW into `identification` fails   -> "Errore InitHW\n", 1
//   format other than 7                  -> "Errore formato dati: %d\n", 2
//   SetCallbackTesk(sink), code 16 (one zero byte), OpenHW:
//     OpenHW succeeds -> code 6: 0 with the model text replaced by "major.minor", or -1
//                        when code 6 fails or returns other than 2 bytes (text kept)
//     OpenHW fails    -> "Errore OpenHW\n", code 1, and 4 ORed with the open error's cause:
//                        -1 -> 4, -2 -> 0x24, -3 -> 0x84, other -> 5
// `sink` is registered as it is (it may be null). Main thread.
int32_t OpenAcquisitionDriver(AcquisitionDriver& driver, SampleBlockSink* sink,
                              IdentificationBlock& identification, platform::Console& console);

}  // namespace zum::hardware
