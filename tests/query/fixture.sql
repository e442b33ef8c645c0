-- Boreholes in two reference systems with layers, lithology shares, stratigraphy, a deviated
-- survey and rights, for the end-to-end tests of the query methods.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('A1', 1200000, 2600000, 500, 'EPSG:2056', 100, '[{"label": "drilled_by", "positions": ["masterData"]}]'),
  ('A2', 1201000, 2601000, 510, 'EPSG:2056', 50, NULL),
  ('G1', 5649824.888, 500000, 200, 'EPSG:25832', 60, NULL);

INSERT INTO borehole_rights (borehole_id, tvk_user, tvk_group, tvk_web_user) VALUES
  ('A1', 'ann', NULL, NULL),
  ('A2', NULL, 'geo', NULL),
  ('G1', NULL, NULL, 'portal'),
  ('G1', NULL, NULL, NULL);

INSERT INTO stratigraphy (key, color) VALUES ('Q', '#f2e6a0'), ('OSM', NULL);
INSERT INTO lithologies (key, texture, color) VALUES
  ('sand', NULL, '#ffe080'), ('clay', NULL, '#a0a0a0'), ('silt', NULL, '#c0b080'),
  ('gravel', NULL, '#d0d0d0'), ('marl', NULL, '#b0c0a0');

INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata) VALUES
  ('A1-3', 'A1', 40, 100, NULL, NULL),
  ('A1-1', 'A1', 0, 10, 'Q', '[{"label": "moist", "positions": ["lithology", "metadata"]}]'),
  ('A1-z', 'A1', 40, 40, 'Q', NULL),
  ('A1-2', 'A1', 10, 40, 'OSM', NULL),
  ('A2-2', 'A2', 20, 50, 'Q', NULL),
  ('A2-1', 'A2', 0, 20, 'Q', NULL),
  ('G1-1', 'G1', 0, 60, 'Q', NULL);

INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to) VALUES
  (1, 'A1-1', 'sand', 60, NULL, NULL),
  (2, 'A1-1', 'clay', 40, NULL, NULL),
  (3, 'A1-1', 'silt', 40, NULL, NULL),
  (4, 'A1-1', 'gravel', 10, NULL, NULL),
  (1, 'A1-2', 'clay', 30, NULL, NULL),
  (2, 'A1-2', 'sand', 30, NULL, NULL),
  (3, 'A1-2', 'silt', 20, NULL, NULL),
  (1, 'A1-3', 'marl', NULL, NULL, NULL);

-- A1 runs straight down for 50 m, then turns east to an inclination of 30 degrees.
INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination) VALUES
  ('A1', 50, 100, 90, 30),
  ('A1', 0, 50, 0, 0);

INSERT INTO borehole_translations (id, lang_id, long_name, short_name) VALUES
  ('A1', 'de', 'Zürich Nord', 'ZN'),
  ('A2', 'de', 'Basel Rheinufer', 'BR'),
  ('G1', 'en', 'Frankfurt West', 'FW');
INSERT INTO stratigraphy_translations (key, lang_id, short_name, long_name) VALUES
  ('Q', 'de', 'Q', 'Quartär'),
  ('Q', 'en', 'Q', 'Quaternary'),
  ('OSM', 'de', 'OSM', 'Obere Süsswassermolasse');
INSERT INTO lithology_translations (key, lang_id, long_name, short_name) VALUES
  ('sand', 'de', 'Sand', 'S'), ('clay', 'de', 'Ton', 'T'), ('clay', 'en', 'Clay', 'C'), ('marl', 'de', 'Mergel', 'Me');
