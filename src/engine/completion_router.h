// CompletionRouter: the one completion object the block callback holds, handing each
// measuring mode's step to the object that implements it.
//
// The sweep, the calibration sweep and the fixed list each live in their own unit; the
// server sets them here at start-up (before the driver is opened). A mode whose object is not
// set keeps the do-nothing default: its measurements are taken and dropped.
#pragma once

#include "engine/measurement_completion.h"

namespace zum::engine {

class CompletionRouter final : public MeasurementCompletion {
  public:
    void SetSweep(MeasurementCompletion* step) { sweep_ = Or(step); }
    void SetCalibration(MeasurementCompletion* step) { calibration_ = Or(step); }
    void SetFixedList(MeasurementCompletion* step) { fixed_list_ = Or(step); }

    void CompleteSweepMeasurement() override { sweep_->CompleteSweepMeasurement(); }
    void CompleteCalMeasurement() override { calibration_->CompleteCalMeasurement(); }
    void CompleteFixedListMeasurement() override {
        fixed_list_->CompleteFixedListMeasurement();
    }

  private:
    MeasurementCompletion* Or(MeasurementCompletion* step) {
        return step != nullptr ? step : &none_;
    }

    MeasurementCompletion none_;
    MeasurementCompletion* sweep_ = &none_;
    MeasurementCompletion* calibration_ = &none_;
    MeasurementCompletion* fixed_list_ = &none_;
};

}  // namespace zum::engine
