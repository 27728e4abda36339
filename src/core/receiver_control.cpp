#include "core/receiver_control.h"

namespace zum::core {

ReceiverControl::ReceiverControl(ReceiverDevices& devices, store::SettingsStore& store,
                                 hardware::AuxSerialPort& aux_port,
                                 hardware::SignalGenerator& generator,
                                 engine::AnnotatedMutex& engine_mutex,
                                 platform::Sleeper& sleeper, platform::Console& console,
                                 engine::EngineOptions engine_options)
    : engine(console, sleeper,
             engine::EngineTables{&store.Params(), &store.FreqPlan(), &store.CalTables()},
             engine_options),
      record(devices.Acquisition(), aux_port, engine, sleeper, console),
      preselector(record, devices.Acquisition(), engine, store.Params(), store.FilterDacs()),
      tracking(record, generator, store.TrackingCal(), console),
      nco(record, engine, store.SamplingRanges(), sleeper),
      front_end_link(devices.FrontEnd(), sleeper, store.Params()),
      front_end_tuning(front_end_link, record, preselector, store.FreqPlan(), store.Params(),
                       engine.Status(), sleeper, console),
      sweep(engine),
      tuning(record, front_end_tuning, preselector, nco, tracking, generator, devices.Acquisition(),
             engine, store.FreqPlan(), sweep, console),
      status_check(engine, devices.Acquisition(), record, preselector, console),
      block_callback(engine, engine_mutex, devices.Acquisition(), record, status_check) {}

}  // namespace zum::core
