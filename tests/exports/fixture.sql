-- Boreholes for the end-to-end tests of the exports: layers with lithology shares and
-- stratigraphy, a survey, translated names, rights, ids that need safe folder names, and logs.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('B1', 1200000.5, 2600000, 432, 'EPSG:2056', 25, NULL),
  ('B2', 5700000.25, 500000, 0, 'LOCAL_CS["a, b"]', 120.5, NULL),
  ('B 1', 1, 2, 3, 'EPSG:2056', 1, NULL),
  ('B/1', 1, 2, 3, 'EPSG:2056', 1, NULL),
  ('..', 1, 2, 3, 'EPSG:2056', 1, NULL),
  ('R1', 1, 2, 3, 'EPSG:2056', 1, NULL),
  ('L1', 10, 20, 30, 'EPSG:25832', 3, NULL),
  ('BAD', 1, 2, 3, E'EPSG:2056\n~A', 1, NULL);

INSERT INTO borehole_rights (borehole_id, tvk_user, tvk_group, tvk_web_user) VALUES
  ('B1', 'ann', NULL, NULL),
  ('B2', NULL, 'geo', NULL),
  ('L1', 'ann', NULL, NULL),
  ('R1', 'bob', NULL, NULL);

INSERT INTO stratigraphy (key, color) VALUES ('Q', '#f2e6a0'), ('OSM', '#c0c0ff'), ('NL', '#ffffff');
INSERT INTO lithologies (key, texture, color) VALUES
  ('sand', NULL, NULL), ('clay', NULL, NULL), ('marl', NULL, NULL);

INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata) VALUES
  ('B1-2', 'B1', 10, 25, 'OSM', NULL),
  ('B1-1', 'B1', 0, 10, 'Q', NULL),
  ('B2-1', 'B2', 0, 2, 'NL', NULL);

INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to) VALUES
  (2, 'B1-1', 'sand', 60, NULL, NULL),
  (1, 'B1-1', 'clay', 40, NULL, NULL),
  (1, 'B1-2', 'clay', NULL, 20, 40),
  (3, 'B1-2', 'marl', NULL, 10, NULL);

INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination) VALUES
  ('B1', 0, 10, 0, 0),
  ('B1', 10, 25, 90, NULL);

INSERT INTO borehole_translations (id, lang_id, long_name, short_name) VALUES
  ('B1', 'de', 'Bohrung Eins: Süd', 'B-E'),
  ('B1', 'en', 'Borehole One', 'B-O');
INSERT INTO stratigraphy_translations (key, lang_id, short_name, long_name) VALUES
  ('Q', 'de', 'Q', 'Quartär'),
  ('Q', 'en', 'Q', 'Quaternary'),
  ('OSM', 'de', 'OSM', 'Obere Süsswassermolasse'),
  ('NL', 'de', NULL, E'Zeile\nSTRT.M 5 : x');
INSERT INTO lithology_translations (key, lang_id, long_name, short_name) VALUES
  ('sand', 'de', 'Sand', 'S'), ('clay', 'de', 'Ton', 'T'), ('clay', 'en', 'Clay', 'C');

-- L1: a LAS text in the database (metres), a LAS file below data_storage (feet), two logs in the
-- log tables (the second with uneven depth steps) and one granted log.
INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata) VALUES
  ('L1-1', 'L1', 0, 1, 'Q', NULL);
INSERT INTO borehole_logs (borehole_id, log_format, log) VALUES
  ('L1', 'LAS_INTERNAL', convert_to(E'~Version\nVERS. 2.0 : v\nWRAP. NO : w\n~Well\nSTRT.M 0 : s\nSTOP.M 1 : s\nSTEP.M 0.5 : s\nNULL. -999.25 : n\nCOMP. ACME : c\nWELL. W-1 : w\nFLD. F : f\nLOC. L : l\nSRVC. S : s\n~Curve\nDEPT.M : depth\nGR.GAPI : gamma\nRHOB.G/C3 : density\n~A\n0 10 2.5\n0.5 11 2.6\n1 12 -999.25\n', 'UTF8')),
  ('L1', 'LAS_EXTERNAL', convert_to('l1/GR_run1.las', 'UTF8')),
  ('L1', 'IN_DATABASE', ''::bytea);
INSERT INTO borehole_log_info (log_id, borehole_id, name, description, unit) VALUES
  ('l1-t', 'L1', 'Gamma Ray: total', 'gamma: natural', 'API units'),
  ('l1-b', 'L1', 'Broken', NULL, NULL);
INSERT INTO borehole_log_value (value_id, depth, value, log_id) VALUES
  ('v1', 100, 5, 'l1-t'), ('v2', 100.5, NULL, 'l1-t'), ('v3', 101, 7, 'l1-t'),
  ('w1', 100, 1, 'l1-b'), ('w2', 102, 2, 'l1-b'), ('w3', 100.5, 3, 'l1-b');
INSERT INTO log_rights (log_id, borehole_id, tvk_user, tvk_group, tvk_web_user) VALUES
  ('GR', 'L1', 'ann', NULL, NULL);
