-- Settings database of the ZUM7700 receiver, SQLite form (the embedded default).
--
-- The server creates a missing database file from this schema and seed.sql. Column types
-- only guide storage: the server converts every value it reads to the type its field
-- needs. The calibration tables' ID must grow by one per inserted row (AUTOINCREMENT
-- never reuses an ID), because copying a band re-addresses the copied rows by ID.

CREATE TABLE tblGeneralParam (
    IdSw INTEGER NOT NULL,
    ParamName TEXT NOT NULL,
    ParamValue REAL NOT NULL
);

CREATE TABLE TabFreqUFE (
    FreqIn INTEGER NOT NULL,
    FreqIF1 INTEGER NOT NULL,
    FreqIF2 INTEGER NOT NULL,
    FreqOL1 INTEGER NOT NULL,
    FreqOL2 INTEGER NOT NULL,
    ADF4106_A INTEGER NOT NULL,
    ADF4106_B INTEGER NOT NULL,
    ADF4106_R INTEGER NOT NULL,
    ADF4106_P INTEGER NOT NULL,
    ADF4106_Chan INTEGER NOT NULL,
    ADF4106_Mux INTEGER NOT NULL,
    ADF4106_pol INTEGER NOT NULL,
    Offset REAL NOT NULL,
    EN_LO2 INTEGER NOT NULL,
    EN_300 INTEGER NOT NULL,
    SWAP_IQ INTEGER NOT NULL
);

CREATE TABLE TabFilterUFE (
    FreqIn INTEGER NOT NULL,
    Dac_B INTEGER NOT NULL,
    Dac_C INTEGER NOT NULL,
    Dac_D INTEGER NOT NULL
);

CREATE TABLE tblTrackingCalibration (
    CalibFreq INTEGER NOT NULL,
    CalibLevel REAL NOT NULL,
    CalibRefLevel INTEGER NOT NULL
);

CREATE TABLE tblPreselBands (
    FreqStop INTEGER NOT NULL
);

CREATE TABLE tblSamplingFreqRange (
    FreqStop INTEGER NOT NULL,
    SampFreqIdx INTEGER NOT NULL,
    SampFreqVal INTEGER NOT NULL
);

CREATE TABLE tblCal_Pre (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    CalFftSlice INTEGER NOT NULL,
    CalFreq INTEGER NOT NULL,
    CalLevel REAL NOT NULL
);
CREATE TABLE tblCal_0dB (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    CalFftSlice INTEGER NOT NULL,
    CalFreq INTEGER NOT NULL,
    CalLevel REAL NOT NULL
);
CREATE TABLE tblCal_10dB (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    CalFftSlice INTEGER NOT NULL,
    CalFreq INTEGER NOT NULL,
    CalLevel REAL NOT NULL
);
CREATE TABLE tblCal_20dB (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    CalFftSlice INTEGER NOT NULL,
    CalFreq INTEGER NOT NULL,
    CalLevel REAL NOT NULL
);
CREATE TABLE tblCal_30dB (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    CalFftSlice INTEGER NOT NULL,
    CalFreq INTEGER NOT NULL,
    CalLevel REAL NOT NULL
);

-- Every band read orders one band's rows by frequency.
CREATE INDEX ixCal_Pre_Band ON tblCal_Pre (CalFftSlice, CalFreq);
CREATE INDEX ixCal_0dB_Band ON tblCal_0dB (CalFftSlice, CalFreq);
CREATE INDEX ixCal_10dB_Band ON tblCal_10dB (CalFftSlice, CalFreq);
CREATE INDEX ixCal_20dB_Band ON tblCal_20dB (CalFftSlice, CalFreq);
CREATE INDEX ixCal_30dB_Band ON tblCal_30dB (CalFftSlice, CalFreq);
