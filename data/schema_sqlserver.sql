-- Settings database of the ZUM7700 receiver, SQL Server form.
--
-- Run once against the instrument PC's SQL Server Express instance, then seed.sql, for
-- example: sqlcmd -S <instance> -i schema_sqlserver.sql -i seed.sql
-- The server reaches the catalog Db_ZUM7700HwSettings over ODBC with the login of its
-- settings. The calibration tables' ID is an IDENTITY that grows by one per inserted row,
-- because copying a band re-addresses the copied rows by ID.

IF DB_ID('Db_ZUM7700HwSettings') IS NULL CREATE DATABASE Db_ZUM7700HwSettings;
GO
USE Db_ZUM7700HwSettings;
GO

CREATE TABLE tblGeneralParam (
    IdSw INT NOT NULL,
    ParamName VARCHAR(64) NOT NULL,
    ParamValue REAL NOT NULL
);

CREATE TABLE TabFreqUFE (
    FreqIn BIGINT NOT NULL,
    FreqIF1 BIGINT NOT NULL,
    FreqIF2 BIGINT NOT NULL,
    FreqOL1 BIGINT NOT NULL,
    FreqOL2 BIGINT NOT NULL,
    ADF4106_A INT NOT NULL,
    ADF4106_B INT NOT NULL,
    ADF4106_R INT NOT NULL,
    ADF4106_P INT NOT NULL,
    ADF4106_Chan INT NOT NULL,
    ADF4106_Mux INT NOT NULL,
    ADF4106_pol INT NOT NULL,
    Offset FLOAT NOT NULL,
    EN_LO2 INT NOT NULL,
    EN_300 INT NOT NULL,
    SWAP_IQ TINYINT NOT NULL
);

CREATE TABLE TabFilterUFE (
    FreqIn BIGINT NOT NULL,
    Dac_B INT NOT NULL,
    Dac_C INT NOT NULL,
    Dac_D INT NOT NULL
);

CREATE TABLE tblTrackingCalibration (
    CalibFreq BIGINT NOT NULL,
    CalibLevel REAL NOT NULL,
    CalibRefLevel INT NOT NULL
);

CREATE TABLE tblPreselBands (
    FreqStop BIGINT NOT NULL
);

CREATE TABLE tblSamplingFreqRange (
    FreqStop BIGINT NOT NULL,
    SampFreqIdx INT NOT NULL,
    SampFreqVal INT NOT NULL
);

CREATE TABLE tblCal_Pre (
    ID INT IDENTITY(1, 1) PRIMARY KEY,
    CalFftSlice INT NOT NULL,
    CalFreq BIGINT NOT NULL,
    CalLevel REAL NOT NULL
);
CREATE TABLE tblCal_0dB (
    ID INT IDENTITY(1, 1) PRIMARY KEY,
    CalFftSlice INT NOT NULL,
    CalFreq BIGINT NOT NULL,
    CalLevel REAL NOT NULL
);
CREATE TABLE tblCal_10dB (
    ID INT IDENTITY(1, 1) PRIMARY KEY,
    CalFftSlice INT NOT NULL,
    CalFreq BIGINT NOT NULL,
    CalLevel REAL NOT NULL
);
CREATE TABLE tblCal_20dB (
    ID INT IDENTITY(1, 1) PRIMARY KEY,
    CalFftSlice INT NOT NULL,
    CalFreq BIGINT NOT NULL,
    CalLevel REAL NOT NULL
);
CREATE TABLE tblCal_30dB (
    ID INT IDENTITY(1, 1) PRIMARY KEY,
    CalFftSlice INT NOT NULL,
    CalFreq BIGINT NOT NULL,
    CalLevel REAL NOT NULL
);

CREATE INDEX ixCal_Pre_Band ON tblCal_Pre (CalFftSlice, CalFreq);
CREATE INDEX ixCal_0dB_Band ON tblCal_0dB (CalFftSlice, CalFreq);
CREATE INDEX ixCal_10dB_Band ON tblCal_10dB (CalFftSlice, CalFreq);
CREATE INDEX ixCal_20dB_Band ON tblCal_20dB (CalFftSlice, CalFreq);
CREATE INDEX ixCal_30dB_Band ON tblCal_30dB (CalFftSlice, CalFreq);
GO
