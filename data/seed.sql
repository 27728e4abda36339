-- Default hardware description of the ZUM7700 receiver: what a first start puts into a new
-- settings database, and what the simulated receiver is built to match. Portable SQL: the
-- same text seeds the embedded SQLite file and a SQL Server catalog.
--
-- Level chain. A level reads 20 log10(linear value) + LevelOffset + the calibration table of
-- the attenuation in force + the frequency-plan row's Offset. The simulated digitiser delivers
-- a tone at the clip level of 110 dBuV (0 dB attenuation) as a complex amplitude of 1.0, so
-- LevelOffset (general parameter 1) is 110 dB. The step attenuator takes away exactly 10, 20
-- or 30 dB and the preamplifier adds 10 dB; the calibration tables give those back (+10, +20,
-- +30, -10 dB at every bin of every band, 0 dB for the 0 dB table). The conversion path has
-- no gain of its own, so every row Offset is 0.
--
-- Conversion path (30 MHz and up). LO1 from the ADF4106 synthesizer, high side:
--   FreqOL1 = FreqIn + FreqIF1, FreqIF1 = 400 MHz;
--   reference 10 MHz, R = 10 (1 MHz comparison frequency), prescaler 16/17 (P = 1),
--   N = FreqOL1 / 1 MHz = 16 B + A, ADF4106_Chan = N, MUXOUT 1 (lock detect), polarity 1.
-- LO2 is fixed: FreqOL2 = 378.6 MHz, FreqIF2 = FreqIF1 - FreqOL2 = 21.4 MHz, where the NCO
-- works. The high-side LO1 turns the spectrum over, hence SWAP_IQ = 1 on every row.
-- Rows every 5 MHz from 30 MHz to 300 MHz: a VHF sweep steps in 5 MHz from 30 MHz, and each
-- of its frequencies is a row's FreqIn. Switch bank (EN_LO2, EN_300): 1/0 below 80 MHz,
-- 2/0 from 80 MHz, 3/0 from 160 MHz, 3/1 from 250 MHz.
--
-- Sampling: NCO frequencies below 16 MHz use ADC clock index 0 (122.88 MHz), from 16 MHz
-- to below 32 MHz index 1 (110.592 MHz); the 21.4 MHz IF therefore uses index 1.
-- Tracking generator: a DDS clocked at 368.64 MHz, 90 dBuV at amplitude code 0x2000 with its
-- sin(x)/x fall-off over frequency.

INSERT INTO tblGeneralParam (IdSw, ParamName, ParamValue) VALUES
    (0, 'DataBaseVersion', 3),
    (1, 'LevelOffset', 110),
    (2, 'ClientInt2', 30),
    (3, 'Param3', 0.1),
    (4, 'GeneratorComPort', 2),
    (5, 'ModelSelect', 2),
    (6, 'ClientByte6', 1),
    (7, 'ClientByte7', 1),
    (8, 'ClientByte8', 0),
    (9, 'ClientByte9', 0),
    (10, 'ClientByte10', 1),
    (11, 'ClientReal11', 30000000),
    (12, 'ClientReal12', 9000),
    (13, 'ClientInt13', 1),
    (14, 'ClientWord14', 1),
    (15, 'ClientWord15', 1200),
    (16, 'ClientWord16', 1200),
    (17, 'ClientWord17', 1),
    (18, 'ClientWord18', 1200),
    (19, 'ClientWord19', 1),
    (20, 'ClientWord20', 1200),
    (21, 'ClientWord21', 1200),
    (22, 'ClientWord22', 1),
    (23, 'ClientWord23', 1200),
    (24, 'ClientWord24', 1),
    (25, 'ClientWord25', 1200),
    (26, 'ClientWord26', 1200),
    (27, 'ClientWord27', 1),
    (28, 'ClientWord28', 1200),
    (29, 'ClientReal29', 5000),
    (30, 'DacChannelA', 100),
    (31, 'VhfGainByte', 0),
    (32, 'SettleDelayMs', 0),
    (33, 'GeneratorType', 0);

INSERT INTO TabFreqUFE (FreqIn, FreqIF1, FreqIF2, FreqOL1, FreqOL2, ADF4106_A, ADF4106_B,
        ADF4106_R, ADF4106_P, ADF4106_Chan, ADF4106_Mux, ADF4106_pol, Offset, EN_LO2, EN_300,
        SWAP_IQ) VALUES
    (30000000, 400000000, 21400000, 430000000, 378600000, 14, 26, 10, 1, 430, 1, 1, 0.0, 1, 0, 1),
    (35000000, 400000000, 21400000, 435000000, 378600000, 3, 27, 10, 1, 435, 1, 1, 0.0, 1, 0, 1),
    (40000000, 400000000, 21400000, 440000000, 378600000, 8, 27, 10, 1, 440, 1, 1, 0.0, 1, 0, 1),
    (45000000, 400000000, 21400000, 445000000, 378600000, 13, 27, 10, 1, 445, 1, 1, 0.0, 1, 0, 1),
    (50000000, 400000000, 21400000, 450000000, 378600000, 2, 28, 10, 1, 450, 1, 1, 0.0, 1, 0, 1),
    (55000000, 400000000, 21400000, 455000000, 378600000, 7, 28, 10, 1, 455, 1, 1, 0.0, 1, 0, 1),
    (60000000, 400000000, 21400000, 460000000, 378600000, 12, 28, 10, 1, 460, 1, 1, 0.0, 1, 0, 1),
    (65000000, 400000000, 21400000, 465000000, 378600000, 1, 29, 10, 1, 465, 1, 1, 0.0, 1, 0, 1),
    (70000000, 400000000, 21400000, 470000000, 378600000, 6, 29, 10, 1, 470, 1, 1, 0.0, 1, 0, 1),
    (75000000, 400000000, 21400000, 475000000, 378600000, 11, 29, 10, 1, 475, 1, 1, 0.0, 1, 0, 1),
    (80000000, 400000000, 21400000, 480000000, 378600000, 0, 30, 10, 1, 480, 1, 1, 0.0, 2, 0, 1),
    (85000000, 400000000, 21400000, 485000000, 378600000, 5, 30, 10, 1, 485, 1, 1, 0.0, 2, 0, 1),
    (90000000, 400000000, 21400000, 490000000, 378600000, 10, 30, 10, 1, 490, 1, 1, 0.0, 2, 0, 1),
    (95000000, 400000000, 21400000, 495000000, 378600000, 15, 30, 10, 1, 495, 1, 1, 0.0, 2, 0, 1),
    (100000000, 400000000, 21400000, 500000000, 378600000, 4, 31, 10, 1, 500, 1, 1, 0.0, 2, 0, 1),
    (105000000, 400000000, 21400000, 505000000, 378600000, 9, 31, 10, 1, 505, 1, 1, 0.0, 2, 0, 1),
    (110000000, 400000000, 21400000, 510000000, 378600000, 14, 31, 10, 1, 510, 1, 1, 0.0, 2, 0, 1),
    (115000000, 400000000, 21400000, 515000000, 378600000, 3, 32, 10, 1, 515, 1, 1, 0.0, 2, 0, 1),
    (120000000, 400000000, 21400000, 520000000, 378600000, 8, 32, 10, 1, 520, 1, 1, 0.0, 2, 0, 1),
    (125000000, 400000000, 21400000, 525000000, 378600000, 13, 32, 10, 1, 525, 1, 1, 0.0, 2, 0, 1),
    (130000000, 400000000, 21400000, 530000000, 378600000, 2, 33, 10, 1, 530, 1, 1, 0.0, 2, 0, 1),
    (135000000, 400000000, 21400000, 535000000, 378600000, 7, 33, 10, 1, 535, 1, 1, 0.0, 2, 0, 1),
    (140000000, 400000000, 21400000, 540000000, 378600000, 12, 33, 10, 1, 540, 1, 1, 0.0, 2, 0, 1),
    (145000000, 400000000, 21400000, 545000000, 378600000, 1, 34, 10, 1, 545, 1, 1, 0.0, 2, 0, 1),
    (150000000, 400000000, 21400000, 550000000, 378600000, 6, 34, 10, 1, 550, 1, 1, 0.0, 2, 0, 1),
    (155000000, 400000000, 21400000, 555000000, 378600000, 11, 34, 10, 1, 555, 1, 1, 0.0, 2, 0, 1),
    (160000000, 400000000, 21400000, 560000000, 378600000, 0, 35, 10, 1, 560, 1, 1, 0.0, 3, 0, 1),
    (165000000, 400000000, 21400000, 565000000, 378600000, 5, 35, 10, 1, 565, 1, 1, 0.0, 3, 0, 1),
    (170000000, 400000000, 21400000, 570000000, 378600000, 10, 35, 10, 1, 570, 1, 1, 0.0, 3, 0, 1),
    (175000000, 400000000, 21400000, 575000000, 378600000, 15, 35, 10, 1, 575, 1, 1, 0.0, 3, 0, 1),
    (180000000, 400000000, 21400000, 580000000, 378600000, 4, 36, 10, 1, 580, 1, 1, 0.0, 3, 0, 1),
    (185000000, 400000000, 21400000, 585000000, 378600000, 9, 36, 10, 1, 585, 1, 1, 0.0, 3, 0, 1),
    (190000000, 400000000, 21400000, 590000000, 378600000, 14, 36, 10, 1, 590, 1, 1, 0.0, 3, 0, 1),
    (195000000, 400000000, 21400000, 595000000, 378600000, 3, 37, 10, 1, 595, 1, 1, 0.0, 3, 0, 1),
    (200000000, 400000000, 21400000, 600000000, 378600000, 8, 37, 10, 1, 600, 1, 1, 0.0, 3, 0, 1),
    (205000000, 400000000, 21400000, 605000000, 378600000, 13, 37, 10, 1, 605, 1, 1, 0.0, 3, 0, 1),
    (210000000, 400000000, 21400000, 610000000, 378600000, 2, 38, 10, 1, 610, 1, 1, 0.0, 3, 0, 1),
    (215000000, 400000000, 21400000, 615000000, 378600000, 7, 38, 10, 1, 615, 1, 1, 0.0, 3, 0, 1),
    (220000000, 400000000, 21400000, 620000000, 378600000, 12, 38, 10, 1, 620, 1, 1, 0.0, 3, 0, 1),
    (225000000, 400000000, 21400000, 625000000, 378600000, 1, 39, 10, 1, 625, 1, 1, 0.0, 3, 0, 1),
    (230000000, 400000000, 21400000, 630000000, 378600000, 6, 39, 10, 1, 630, 1, 1, 0.0, 3, 0, 1),
    (235000000, 400000000, 21400000, 635000000, 378600000, 11, 39, 10, 1, 635, 1, 1, 0.0, 3, 0, 1),
    (240000000, 400000000, 21400000, 640000000, 378600000, 0, 40, 10, 1, 640, 1, 1, 0.0, 3, 0, 1),
    (245000000, 400000000, 21400000, 645000000, 378600000, 5, 40, 10, 1, 645, 1, 1, 0.0, 3, 0, 1),
    (250000000, 400000000, 21400000, 650000000, 378600000, 10, 40, 10, 1, 650, 1, 1, 0.0, 3, 1, 1),
    (255000000, 400000000, 21400000, 655000000, 378600000, 15, 40, 10, 1, 655, 1, 1, 0.0, 3, 1, 1),
    (260000000, 400000000, 21400000, 660000000, 378600000, 4, 41, 10, 1, 660, 1, 1, 0.0, 3, 1, 1),
    (265000000, 400000000, 21400000, 665000000, 378600000, 9, 41, 10, 1, 665, 1, 1, 0.0, 3, 1, 1),
    (270000000, 400000000, 21400000, 670000000, 378600000, 14, 41, 10, 1, 670, 1, 1, 0.0, 3, 1, 1),
    (275000000, 400000000, 21400000, 675000000, 378600000, 3, 42, 10, 1, 675, 1, 1, 0.0, 3, 1, 1),
    (280000000, 400000000, 21400000, 680000000, 378600000, 8, 42, 10, 1, 680, 1, 1, 0.0, 3, 1, 1),
    (285000000, 400000000, 21400000, 685000000, 378600000, 13, 42, 10, 1, 685, 1, 1, 0.0, 3, 1, 1),
    (290000000, 400000000, 21400000, 690000000, 378600000, 2, 43, 10, 1, 690, 1, 1, 0.0, 3, 1, 1),
    (295000000, 400000000, 21400000, 695000000, 378600000, 7, 43, 10, 1, 695, 1, 1, 0.0, 3, 1, 1),
    (300000000, 400000000, 21400000, 700000000, 378600000, 12, 43, 10, 1, 700, 1, 1, 0.0, 3, 1, 1);

-- Preselector DAC values (channels B, C, D) over frequency; channel A is parameter 30.
INSERT INTO TabFilterUFE (FreqIn, Dac_B, Dac_C, Dac_D) VALUES
    (30000000, 535, 579, 623),
    (40000000, 926, 958, 990),
    (50000000, 1195, 1219, 1243),
    (60000000, 1414, 1432, 1449),
    (70000000, 1604, 1616, 1628),
    (80000000, 1773, 1780, 1787),
    (90000000, 1927, 1929, 1931),
    (100000000, 2070, 2068, 2066),
    (110000000, 2204, 2198, 2192),
    (120000000, 2330, 2320, 2310),
    (130000000, 2449, 2436, 2422),
    (140000000, 2563, 2546, 2529),
    (150000000, 2673, 2653, 2633),
    (160000000, 2777, 2754, 2730),
    (170000000, 2878, 2852, 2825),
    (180000000, 2976, 2947, 2917),
    (190000000, 3071, 3039, 3007),
    (200000000, 3162, 3127, 3092),
    (210000000, 3251, 3213, 3176),
    (220000000, 3338, 3298, 3258),
    (230000000, 3423, 3380, 3338),
    (240000000, 3505, 3460, 3415),
    (250000000, 3586, 3538, 3491),
    (260000000, 3665, 3615, 3565),
    (270000000, 3742, 3690, 3637),
    (280000000, 3817, 3762, 3708),
    (290000000, 3891, 3834, 3778),
    (300000000, 3964, 3905, 3846);

INSERT INTO tblTrackingCalibration (CalibFreq, CalibLevel, CalibRefLevel) VALUES
    (9000, 90.0, 8192),
    (150000, 90.0, 8192),
    (1000000, 90.0, 8192),
    (5000000, 89.997, 8192),
    (10000000, 89.989, 8192),
    (15000000, 89.976, 8192),
    (20000000, 89.958, 8192),
    (25000000, 89.934, 8192),
    (30000000, 89.905, 8192);

-- Upper limits of the HF filter bands and the VHF preselector ranges.
INSERT INTO tblPreselBands (FreqStop) VALUES
    (150000),
    (5000000),
    (10000000),
    (15000000),
    (20000000),
    (25000000),
    (30000000),
    (80000000),
    (160000000),
    (250000000),
    (300000000);

INSERT INTO tblSamplingFreqRange (FreqStop, SampFreqIdx, SampFreqVal) VALUES
    (16000000, 0, 122880000),
    (32000000, 1, 110592000);

-- Calibration tables: one row per bin of each band's slice, bin p of a slice at centre F
-- at F - trunc((H - p) x spacing). Band 0: 3009 bins of 46.875 Hz around 79.5 kHz (9 kHz
-- to 150 kHz); bands 1 to 6: 1669 bins of 3 kHz around the band's middle; bands 7 to 60:
-- 211 bins of 24 kHz around 5 MHz x (band - 1), the VHF sweep frequency of the band.
CREATE TABLE tblSeedDigit (d BIGINT NOT NULL);
INSERT INTO tblSeedDigit (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);

CREATE TABLE tblSeedPosition (p BIGINT NOT NULL);
INSERT INTO tblSeedPosition (p)
    SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d
    FROM tblSeedDigit a, tblSeedDigit b, tblSeedDigit c, tblSeedDigit e
    WHERE a.d + 10 * b.d + 100 * c.d + 1000 * e.d < 3009;

-- spacing in mHz, so that the truncated bin offsets stay integer arithmetic
CREATE TABLE tblSeedBand (band BIGINT NOT NULL, bins BIGINT NOT NULL, half BIGINT NOT NULL,
                          spacing_mhz BIGINT NOT NULL, centre BIGINT NOT NULL);
INSERT INTO tblSeedBand (band, bins, half, spacing_mhz, centre)
    SELECT a.d + 10 * b.d,
           CASE WHEN a.d + 10 * b.d = 0 THEN 3009 WHEN a.d + 10 * b.d <= 6 THEN 1669 ELSE 211 END,
           CASE WHEN a.d + 10 * b.d = 0 THEN 1504 WHEN a.d + 10 * b.d <= 6 THEN 834 ELSE 105 END,
           CASE WHEN a.d + 10 * b.d = 0 THEN 46875
                WHEN a.d + 10 * b.d <= 6 THEN 3000000 ELSE 24000000 END,
           CASE WHEN a.d + 10 * b.d = 0 THEN 79500
                WHEN a.d + 10 * b.d = 1 THEN 2575000
                WHEN a.d + 10 * b.d <= 6 THEN 5000000 * (a.d + 10 * b.d - 1) + 2500000
                ELSE 5000000 * (a.d + 10 * b.d - 1) END
    FROM tblSeedDigit a, tblSeedDigit b
    WHERE a.d + 10 * b.d <= 60;

INSERT INTO tblCal_0dB (CalFftSlice, CalFreq, CalLevel)
    SELECT s.band, s.centre - ((s.half - q.p) * s.spacing_mhz) / 1000, 0.0
    FROM tblSeedBand s, tblSeedPosition q
    WHERE q.p < s.bins
    ORDER BY s.band, q.p;

INSERT INTO tblCal_10dB (CalFftSlice, CalFreq, CalLevel)
    SELECT s.band, s.centre - ((s.half - q.p) * s.spacing_mhz) / 1000, 10.0
    FROM tblSeedBand s, tblSeedPosition q
    WHERE q.p < s.bins
    ORDER BY s.band, q.p;

INSERT INTO tblCal_20dB (CalFftSlice, CalFreq, CalLevel)
    SELECT s.band, s.centre - ((s.half - q.p) * s.spacing_mhz) / 1000, 20.0
    FROM tblSeedBand s, tblSeedPosition q
    WHERE q.p < s.bins
    ORDER BY s.band, q.p;

INSERT INTO tblCal_30dB (CalFftSlice, CalFreq, CalLevel)
    SELECT s.band, s.centre - ((s.half - q.p) * s.spacing_mhz) / 1000, 30.0
    FROM tblSeedBand s, tblSeedPosition q
    WHERE q.p < s.bins
    ORDER BY s.band, q.p;

INSERT INTO tblCal_Pre (CalFftSlice, CalFreq, CalLevel)
    SELECT s.band, s.centre - ((s.half - q.p) * s.spacing_mhz) / 1000, -10.0
    FROM tblSeedBand s, tblSeedPosition q
    WHERE q.p < s.bins
    ORDER BY s.band, q.p;

DROP TABLE tblSeedBand;
DROP TABLE tblSeedPosition;
DROP TABLE tblSeedDigit;
