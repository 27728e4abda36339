// Control functions of the fake acquisition library the binding tests load (besides the
// seven entry points). The tests look them up in the same loaded library, so they see the
// state the binding's calls left.
#pragma once

extern "C" {

// Forgets the call log and the callback, and sets what InitHW, OpenHW and StartHW return.
typedef void (*FakeAcqResetFn)(int init_result, int open_result, int start_result);
// The entry-point calls so far, each followed by ';': "InitHW;Cmd_ExtIO 16/0;OpenHW;" (the
// Cmd_ExtIO code and the length given), "StartHW 5000;".
typedef const char* (*FakeAcqCallLogFn)(void);
// Calls the registered callback once, as the library's thread would: count 1, `status`,
// offset 2, a block whose first I/Q pair is (first_i, 0) and whose first marker is
// `first_marker`. Returns 0 when no callback is registered.
typedef int (*FakeAcqDeliverBlockFn)(int status, float first_i, unsigned char first_marker);

void FakeAcqReset(int init_result, int open_result, int start_result);
const char* FakeAcqCallLog(void);
int FakeAcqDeliverBlock(int status, float first_i, unsigned char first_marker);

}  // extern "C"
