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

INSERT INTO stratigraphy (key, color) VALUES ('Q', '#f2e6a0'), ('OSM', NULL), ('NL', NULL);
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
