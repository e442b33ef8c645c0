-- A small borehole data set for the demo. Eleven boreholes in two reference systems (Swiss LV95
-- and UTM 32N) with names in German, French, Italian and English; metadata of every value kind,
-- links among them; layers with lithology shares and stratigraphy; surveys, one of them of a
-- deviated well; and logs in all three storage kinds:
--   BH-ZH-001, BH-ZH-003  LAS text in the database (LAS_INTERNAL)
--   BH-GE-001             a LAS file below data_storage (LAS_EXTERNAL, scripts/demo-data/las/)
--   BH-TI-001             values in borehole_log_info and borehole_log_value (IN_DATABASE)
-- The lithology textures are the SVG files in scripts/demo-data/textures/ (texture_path).
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('BH-ZH-001', 1247900, 2683100, 408.5, 'EPSG:2056', 120,
   '[{"label": "drilling_company", "positions": ["masterData"], "type": "literal_string", "value": "Bohr AG"},
     {"label": "drilling_date", "positions": ["masterData"], "type": "date", "value": "2019-06-14"},
     {"label": "purpose", "positions": ["masterData", "metadata"], "type": "translatable_string", "value": "purpose_geothermal"},
     {"label": "probe_count", "type": "integer", "value": 2},
     {"label": "water_table", "type": "float", "value": 6.8},
     {"label": "artesian", "type": "bool", "value": false},
     {"label": "logged_at", "type": "timestamp", "value": "2019-06-20T14:30:00"},
     {"label": "report", "type": "link",
      "value": {"href": "https://archive.example.org/reports/BH-ZH-001.pdf",
                "label": {"type": "translatable_string", "value": "report_final"}}}]'),
  ('BH-ZH-002', 1248350, 2683420, 412.0, 'EPSG:2056', 45,
   '[{"label": "drilling_company", "positions": ["masterData"], "type": "literal_string", "value": "Bohr AG"},
     {"label": "purpose", "type": "translatable_string", "value": "purpose_foundation"}]'),
  ('BH-ZH-003', 1248800, 2683750, 430.0, 'EPSG:2056', 60,
   '[{"label": "drilling_date", "positions": ["masterData"], "type": "date", "value": "2021-03-02"},
     {"label": "report", "type": "link", "value": ["https://archive.example.org/reports/BH-ZH-003.pdf", ["literal_string", "Bericht 2021/17"]]}]'),
  ('BH-BE-001', 1201900, 2601800, 550.0, 'EPSG:2056', 80,
   '[{"label": "purpose", "type": "translatable_string", "value": "purpose_groundwater"},
     {"label": "water_table", "type": "float", "value": 12.25}]'),
  ('BH-BS-001', 1269800, 2611700, 250.0, 'EPSG:2056', 35, NULL),
  ('BH-GE-001', 1114900, 2497800, 400.0, 'EPSG:2056', 150,
   '[{"label": "drilling_company", "positions": ["masterData"], "type": "literal_string", "value": "Forages Léman SA"},
     {"label": "drilling_date", "positions": ["masterData"], "type": "date", "value": "2020-09-28"},
     {"label": "purpose", "type": "translatable_string", "value": "purpose_geothermal"},
     {"label": "artesian", "type": "bool", "value": true},
     {"label": "report", "type": "link", "value": {"href": "https://archive.example.org/reports/BH-GE-001.pdf", "label": null}}]'),
  ('BH-VD-001', 1152400, 2538200, 495.0, 'EPSG:2056', 40,
   '[{"label": "purpose", "type": "translatable_string", "value": "purpose_foundation"}]'),
  ('BH-TI-001', 1097300, 2718400, 300.0, 'EPSG:2056', 90,
   '[{"label": "drilling_company", "positions": ["masterData"], "type": "literal_string", "value": "Perforazioni Ticino SA"},
     {"label": "logged_at", "type": "timestamp", "value": "2022-05-11T09:15:30.5"},
     {"label": "probe_count", "type": "integer", "value": 1}]'),
  ('BH-TI-002', 1117400, 2722300, 240.0, 'EPSG:2056', 30, NULL),
  ('BH-BW-001', 5330200, 471300, 265.0, 'EPSG:25832', 80,
   '[{"label": "drilling_company", "positions": ["masterData"], "type": "literal_string", "value": "Tiefbau GmbH"},
     {"label": "purpose", "type": "translatable_string", "value": "purpose_groundwater"}]'),
  ('BH-BW-002', 5331100, 472050, 262.0, 'EPSG:25832', 25, NULL);

INSERT INTO borehole_translations (id, lang_id, long_name, short_name) VALUES
  ('BH-ZH-001', 'de', 'Erdwärmesonde Zürich Nord', 'EWS ZH 1'),
  ('BH-ZH-001', 'en', 'Geothermal probe Zurich North', 'GP ZH 1'),
  ('BH-ZH-002', 'de', 'Baugrundbohrung Oerlikon', 'BG Oe'),
  ('BH-ZH-003', 'de', 'Erdwärmesonde Seebach', 'EWS Sb'),
  ('BH-ZH-003', 'en', 'Geothermal probe Seebach', 'GP Sb'),
  ('BH-BE-001', 'de', 'Grundwasserbohrung Bern Wankdorf', 'GW Wd'),
  ('BH-BE-001', 'fr', 'Forage hydrogéologique Berne Wankdorf', 'FH Wd'),
  ('BH-BE-001', 'en', 'Groundwater well Bern Wankdorf', 'GW Wd'),
  ('BH-BS-001', 'de', 'Rammkernbohrung Basel Kleinhüningen', 'RKB Kh'),
  ('BH-BS-001', 'fr', 'Carottage Bâle Kleinhüningen', 'C Kh'),
  ('BH-GE-001', 'fr', 'Forage géothermique Genève Lancy', 'FG Lancy'),
  ('BH-GE-001', 'en', 'Geothermal well Geneva Lancy', 'GW Lancy'),
  ('BH-VD-001', 'fr', 'Sondage de fondation Lausanne Flon', 'SF Flon'),
  ('BH-VD-001', 'de', 'Baugrundbohrung Lausanne Flon', 'BG Flon'),
  ('BH-TI-001', 'it', 'Sondaggio geotermico Lugano Cornaredo', 'SG Cornaredo'),
  ('BH-TI-001', 'de', 'Erdwärmebohrung Lugano Cornaredo', 'EWB Cornaredo'),
  ('BH-TI-001', 'en', 'Geothermal borehole Lugano Cornaredo', 'GB Cornaredo'),
  ('BH-TI-002', 'it', 'Piezometro Bellinzona Stazione', 'PZ Bellinzona'),
  ('BH-BW-001', 'de', 'Grundwassermessstelle Rheinaue', 'GWM Rh'),
  ('BH-BW-002', 'de', 'Grundwassermessstelle Rheinaue Süd', 'GWM Rh S');

INSERT INTO stratigraphy (key, color) VALUES
  ('QUAT', '#fff2ae'), ('OSM', '#f4c67a'), ('OMM', '#d9b38c'), ('USM', '#e8a870'), ('MALM', '#80c0e0'),
  ('CRYST', '#e07080');
INSERT INTO stratigraphy_translations (key, lang_id, short_name, long_name) VALUES
  ('QUAT', 'de', 'Q', 'Quartär'), ('QUAT', 'fr', 'Q', 'Quaternaire'), ('QUAT', 'it', 'Q', 'Quaternario'),
  ('QUAT', 'en', 'Q', 'Quaternary'),
  ('OSM', 'de', 'OSM', 'Obere Süsswassermolasse'), ('OSM', 'fr', 'OSM', 'Molasse d''eau douce supérieure'),
  ('OSM', 'en', 'USM', 'Upper Freshwater Molasse'),
  ('OMM', 'de', 'OMM', 'Obere Meeresmolasse'), ('OMM', 'fr', 'OMM', 'Molasse marine supérieure'),
  ('USM', 'de', 'USM', 'Untere Süsswassermolasse'), ('USM', 'fr', 'USM', 'Molasse d''eau douce inférieure'),
  ('USM', 'en', 'LFM', 'Lower Freshwater Molasse'),
  ('MALM', 'de', 'Malm', 'Malm'), ('MALM', 'fr', 'Malm', 'Malm'),
  ('CRYST', 'de', 'Krist.', 'Kristallin'), ('CRYST', 'it', 'Crist.', 'Cristallino'),
  ('CRYST', 'en', 'Cryst.', 'Crystalline basement');

INSERT INTO lithologies (key, texture, color) VALUES
  ('gravel', 'gravel.svg', '#e0d0a0'), ('sand', 'sand.svg', '#ffe080'), ('silt', NULL, '#c8b888'),
  ('clay', 'clay.svg', '#a8a8a8'), ('marl', 'marl.svg', '#b8c8a8'), ('sandstone', 'sandstone.svg', '#d8b070'),
  ('limestone', 'limestone.svg', '#a0c8e8'), ('gneiss', NULL, '#c08090');
INSERT INTO lithology_translations (key, lang_id, long_name, short_name) VALUES
  ('gravel', 'de', 'Kies', 'G'), ('gravel', 'fr', 'Gravier', 'G'), ('gravel', 'it', 'Ghiaia', 'G'),
  ('gravel', 'en', 'Gravel', 'G'),
  ('sand', 'de', 'Sand', 'S'), ('sand', 'fr', 'Sable', 'S'), ('sand', 'it', 'Sabbia', 'S'), ('sand', 'en', 'Sand', 'S'),
  ('silt', 'de', 'Silt', 'U'), ('silt', 'fr', 'Limon', 'L'), ('silt', 'it', 'Limo', 'L'),
  ('clay', 'de', 'Ton', 'T'), ('clay', 'fr', 'Argile', 'A'), ('clay', 'it', 'Argilla', 'A'), ('clay', 'en', 'Clay', 'C'),
  ('marl', 'de', 'Mergel', 'Me'), ('marl', 'fr', 'Marne', 'Ma'),
  ('sandstone', 'de', 'Sandstein', 'Sst'), ('sandstone', 'fr', 'Grès', 'Gr'), ('sandstone', 'en', 'Sandstone', 'Sst'),
  ('limestone', 'de', 'Kalkstein', 'Kst'), ('limestone', 'fr', 'Calcaire', 'Ca'),
  ('gneiss', 'de', 'Gneis', 'Gn'), ('gneiss', 'it', 'Gneiss', 'Gn'), ('gneiss', 'en', 'Gneiss', 'Gn');

INSERT INTO metadata_translations (key, lang_id, value) VALUES
  ('drilling_company', 'de', 'Bohrfirma'), ('drilling_company', 'fr', 'Entreprise de forage'),
  ('drilling_company', 'it', 'Ditta di perforazione'), ('drilling_company', 'en', 'Drilling company'),
  ('drilling_date', 'de', 'Bohrdatum'), ('drilling_date', 'fr', 'Date de forage'),
  ('drilling_date', 'it', 'Data di perforazione'), ('drilling_date', 'en', 'Drilling date'),
  ('purpose', 'de', 'Zweck'), ('purpose', 'fr', 'But'), ('purpose', 'it', 'Scopo'), ('purpose', 'en', 'Purpose'),
  ('purpose_geothermal', 'de', 'Erdwärme'), ('purpose_geothermal', 'fr', 'Géothermie'),
  ('purpose_geothermal', 'it', 'Geotermia'), ('purpose_geothermal', 'en', 'Geothermal'),
  ('purpose_groundwater', 'de', 'Grundwasser'), ('purpose_groundwater', 'fr', 'Eaux souterraines'),
  ('purpose_groundwater', 'en', 'Groundwater'),
  ('purpose_foundation', 'de', 'Baugrund'), ('purpose_foundation', 'fr', 'Fondation'),
  ('probe_count', 'de', 'Anzahl Sonden'), ('probe_count', 'it', 'Numero di sonde'), ('probe_count', 'en', 'Probes'),
  ('water_table', 'de', 'Grundwasserspiegel [m]'), ('water_table', 'fr', 'Niveau de la nappe [m]'),
  ('water_table', 'en', 'Water table [m]'),
  ('artesian', 'de', 'Artesisch'), ('artesian', 'fr', 'Artésien'), ('artesian', 'en', 'Artesian'),
  ('logged_at', 'de', 'Messung'), ('logged_at', 'it', 'Misura'), ('logged_at', 'en', 'Logged at'),
  ('report', 'de', 'Bericht'), ('report', 'fr', 'Rapport'), ('report', 'it', 'Rapporto'), ('report', 'en', 'Report'),
  ('report_final', 'de', 'Schlussbericht'), ('report_final', 'en', 'Final report'),
  ('water_bearing', 'de', 'Wasserführend'), ('water_bearing', 'fr', 'Aquifère'), ('water_bearing', 'en', 'Water-bearing'),
  ('core_recovery', 'de', 'Kerngewinn [%]'), ('core_recovery', 'en', 'Core recovery [%]'),
  ('grain_size', 'de', 'Korngrösse'), ('grain_size', 'fr', 'Granulométrie'), ('grain_size', 'en', 'Grain size'),
  ('grain_coarse', 'de', 'grob'), ('grain_coarse', 'fr', 'grossier'), ('grain_coarse', 'en', 'coarse'),
  ('grain_fine', 'de', 'fein'), ('grain_fine', 'fr', 'fin'), ('grain_fine', 'en', 'fine');

INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata) VALUES
  ('ZH1-1', 'BH-ZH-001', 0, 12, 'QUAT',
   '[{"label": "water_bearing", "positions": ["lithology"], "type": "bool", "value": true},
     {"label": "core_recovery", "type": "float", "value": 92.5}]'),
  ('ZH1-2', 'BH-ZH-001', 12, 55, 'OSM', '[{"label": "core_recovery", "type": "integer", "value": 98}]'),
  ('ZH1-3', 'BH-ZH-001', 55, 120, 'OMM', NULL),
  ('ZH2-1', 'BH-ZH-002', 0, 8.5, 'QUAT', NULL),
  ('ZH2-2', 'BH-ZH-002', 8.5, 45, 'OSM', NULL),
  ('ZH3-1', 'BH-ZH-003', 0, 18, 'QUAT', '[{"label": "water_bearing", "positions": ["lithology"], "type": "bool", "value": true}]'),
  ('ZH3-2', 'BH-ZH-003', 18, 60, 'OSM', NULL),
  ('BE1-1', 'BH-BE-001', 0, 25, 'QUAT', '[{"label": "water_bearing", "positions": ["lithology"], "type": "bool", "value": true}]'),
  ('BE1-2', 'BH-BE-001', 25, 80, 'USM', NULL),
  ('BS1-1', 'BH-BS-001', 0, 20, 'QUAT', NULL),
  ('BS1-2', 'BH-BS-001', 20, 35, 'MALM', NULL),
  ('GE1-1', 'BH-GE-001', 0, 30, 'QUAT', NULL),
  ('GE1-2', 'BH-GE-001', 30, 110, 'USM', '[{"label": "core_recovery", "type": "float", "value": 87}]'),
  ('GE1-3', 'BH-GE-001', 110, 150, 'MALM', NULL),
  ('VD1-1', 'BH-VD-001', 0, 14, 'QUAT', NULL),
  ('VD1-2', 'BH-VD-001', 14, 40, 'USM', NULL),
  ('TI1-1', 'BH-TI-001', 0, 22, 'QUAT', '[{"label": "water_bearing", "positions": ["lithology"], "type": "bool", "value": true}]'),
  ('TI1-2', 'BH-TI-001', 22, 90, 'CRYST', NULL),
  ('TI2-1', 'BH-TI-002', 0, 30, 'QUAT', NULL),
  ('BW1-1', 'BH-BW-001', 0, 30, 'QUAT', NULL),
  ('BW1-2', 'BH-BW-001', 30, 80, 'OMM', NULL),
  ('BW2-1', 'BH-BW-002', 0, 25, 'QUAT', NULL);

INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to, metadata) VALUES
  (1, 'ZH1-1', 'gravel', 60, NULL, NULL,
   '[{"label": "grain_size", "type": "translatable_string", "value": "grain_coarse"}]'),
  (2, 'ZH1-1', 'sand', 30, NULL, NULL, NULL),
  (3, 'ZH1-1', 'silt', 10, NULL, NULL, NULL),
  (1, 'ZH1-2', 'marl', 45, NULL, NULL, NULL),
  (2, 'ZH1-2', 'sandstone', 45, NULL, NULL,
   '[{"label": "grain_size", "type": "translatable_string", "value": "grain_fine"}]'),
  (3, 'ZH1-2', 'clay', NULL, 5, 15, NULL),
  (1, 'ZH1-3', 'sandstone', 100, NULL, NULL, NULL),
  (1, 'ZH2-1', 'gravel', NULL, 40, 60, NULL),
  (2, 'ZH2-1', 'sand', NULL, 40, 60, NULL),
  (1, 'ZH2-2', 'marl', NULL, NULL, NULL, NULL),
  (1, 'ZH3-1', 'gravel', 70, NULL, NULL, NULL),
  (2, 'ZH3-1', 'sand', 30, NULL, NULL, NULL),
  (1, 'ZH3-2', 'sandstone', 60, NULL, NULL, NULL),
  (2, 'ZH3-2', 'marl', 40, NULL, NULL, NULL),
  (1, 'BE1-1', 'gravel', 50, NULL, NULL, NULL),
  (2, 'BE1-1', 'sand', 35, NULL, NULL, NULL),
  (3, 'BE1-1', 'silt', 15, NULL, NULL, NULL),
  (1, 'BE1-2', 'marl', 55, NULL, NULL, NULL),
  (2, 'BE1-2', 'sandstone', 45, NULL, NULL, NULL),
  (1, 'BS1-1', 'gravel', 80, NULL, NULL, NULL),
  (2, 'BS1-1', 'sand', 20, NULL, NULL, NULL),
  (1, 'BS1-2', 'limestone', 100, NULL, NULL, NULL),
  (1, 'GE1-1', 'gravel', NULL, 30, 50, NULL),
  (2, 'GE1-1', 'clay', NULL, 20, 40, NULL),
  (1, 'GE1-2', 'sandstone', 50, NULL, NULL, NULL),
  (2, 'GE1-2', 'marl', 50, NULL, NULL, NULL),
  (1, 'GE1-3', 'limestone', 100, NULL, NULL, NULL),
  (1, 'VD1-1', 'silt', 60, NULL, NULL, NULL),
  (2, 'VD1-1', 'clay', 40, NULL, NULL, NULL),
  (1, 'VD1-2', 'sandstone', 70, NULL, NULL, NULL),
  (2, 'VD1-2', 'marl', 30, NULL, NULL, NULL),
  (1, 'TI1-1', 'gravel', 65, NULL, NULL, NULL),
  (2, 'TI1-1', 'sand', 35, NULL, NULL, NULL),
  (1, 'TI1-2', 'gneiss', 100, NULL, NULL, NULL),
  (1, 'TI2-1', 'gravel', 50, NULL, NULL, NULL),
  (2, 'TI2-1', 'sand', 50, NULL, NULL, NULL),
  (1, 'BW1-1', 'sand', 70, NULL, NULL, NULL),
  (2, 'BW1-1', 'gravel', 30, NULL, NULL, NULL),
  (1, 'BW1-2', 'clay', 80, NULL, NULL, NULL),
  (2, 'BW1-2', 'silt', 20, NULL, NULL, NULL),
  (1, 'BW2-1', 'gravel', 60, NULL, NULL, NULL),
  (2, 'BW2-1', 'sand', 40, NULL, NULL, NULL);

-- BH-ZH-001 is vertical for 40 m and then builds up towards the north-east; the surveys of
-- BH-GE-001 and BH-TI-001 are vertical.
INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination) VALUES
  ('BH-ZH-001', 0, 40, 0, 0),
  ('BH-ZH-001', 40, 80, 45, 15),
  ('BH-ZH-001', 80, 120, 45, 30),
  ('BH-GE-001', 0, 150, 0, 0),
  ('BH-TI-001', 0, 90, 0, 0);

INSERT INTO borehole_logs (borehole_id, log_format, log) VALUES
  ('BH-ZH-001', 'LAS_INTERNAL', convert_to(E'~Version\nVERS. 2.0 : CWLS log ASCII standard 2.0\nWRAP. NO : one line per depth step\n'
    '~Well\nSTRT.M 0 : start depth\nSTOP.M 120 : stop depth\nSTEP.M 10 : step\nNULL. -999.25 : null value\n'
    'COMP. Bohr AG : company\nWELL. EWS ZH 1 : well\nFLD. Zürich Nord : field\nLOC. 2683100 1247900 : location\n'
    'SRVC. Logging Services : service company\nDATE. 2019-06-20 : log date\nUWI. BH-ZH-001 : unique well id\n'
    '~Curve\nDEPT.M : depth\nGR.GAPI : gamma ray\nRHOB.G/C3 : bulk density\n'
    '~Parameter\nBHT.DEGC 18.5 : bottom hole temperature\nMUD. water : drilling fluid\n'
    '~Other\nLogged in the open hole before the probe was set.\n'
    '~A\n0 35.2 -999.25\n10 41.0 1.95\n20 62.4 2.21\n30 70.1 2.30\n40 68.8 2.34\n50 74.5 2.38\n60 55.0 2.41\n'
    '70 48.3 2.45\n80 51.9 2.47\n90 47.2 2.49\n100 45.0 2.52\n110 44.1 2.53\n120 43.6 -999.25\n', 'UTF8')),
  ('BH-ZH-003', 'LAS_INTERNAL', convert_to(E'~Version\nVERS. 2.0 : CWLS log ASCII standard 2.0\nWRAP. NO : one line per depth step\n'
    '~Well\nSTRT.M 0 : start depth\nSTOP.M 60 : stop depth\nSTEP.M 15 : step\nNULL. -999.25 : null value\n'
    'COMP. Bohr AG : company\nWELL. EWS Sb : well\nFLD. Seebach : field\nLOC. 2683750 1248800 : location\n'
    'SRVC. Logging Services : service company\nUWI. BH-ZH-003 : unique well id\n'
    '~Curve\nDEPT.M : depth\nGR.GAPI : gamma ray\n'
    '~A\n0 30.5\n15 58.2\n30 66.0\n45 71.4\n60 69.9\n', 'UTF8')),
  ('BH-GE-001', 'LAS_EXTERNAL', convert_to('BH-GE-001/sonic_run1.las', 'UTF8')),
  ('BH-TI-001', 'IN_DATABASE', ''::bytea);

INSERT INTO borehole_log_info (log_id, borehole_id, name, description, unit) VALUES
  ('TI1-TEMP', 'BH-TI-001', 'Temperature', 'fluid temperature', 'degC'),
  ('TI1-RES', 'BH-TI-001', 'Resistivity', 'formation resistivity', 'ohm.m');
INSERT INTO borehole_log_value (value_id, depth, value, log_id) VALUES
  ('TI1-T-0', 0, 12.1, 'TI1-TEMP'), ('TI1-T-10', 10, 12.4, 'TI1-TEMP'), ('TI1-T-20', 20, 13.0, 'TI1-TEMP'),
  ('TI1-T-30', 30, 13.9, 'TI1-TEMP'), ('TI1-T-40', 40, 14.6, 'TI1-TEMP'), ('TI1-T-50', 50, 15.4, 'TI1-TEMP'),
  ('TI1-T-60', 60, NULL, 'TI1-TEMP'), ('TI1-T-70', 70, 16.8, 'TI1-TEMP'), ('TI1-T-80', 80, 17.5, 'TI1-TEMP'),
  ('TI1-T-90', 90, 18.3, 'TI1-TEMP'),
  ('TI1-R-0', 0, 85, 'TI1-RES'), ('TI1-R-15', 15, 120, 'TI1-RES'), ('TI1-R-30', 30, 1450, 'TI1-RES'),
  ('TI1-R-45', 45, 1720, 'TI1-RES'), ('TI1-R-60', 60, 1980, 'TI1-RES'), ('TI1-R-75', 75, 2100, 'TI1-RES'),
  ('TI1-R-90', 90, 2050, 'TI1-RES');

-- Read only when the configuration enforces user rights (the demo does not).
INSERT INTO borehole_rights (borehole_id, tvk_user, tvk_group, tvk_web_user) VALUES
  ('BH-ZH-001', 'demo', NULL, NULL),
  ('BH-ZH-002', NULL, 'geologists', NULL),
  ('BH-BW-001', NULL, NULL, 'portal');
