-- A small borehole data set for the demo: boreholes in two reference systems (Swiss LV95 and
-- UTM 32N), layers with lithology shares and stratigraphy, translations in German and English,
-- metadata, and one deviated survey.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('BH-ZH-001', 1247900, 2683100, 408.5, 'EPSG:2056', 120,
   '[{"label": "drilling_company", "positions": ["masterData"], "type": "literal_string", "value": "Bohr AG"},
     {"label": "drilling_date", "type": "date", "value": "2019-06-14"},
     {"label": "purpose", "type": "translatable_string", "value": "purpose_geothermal"}]'),
  ('BH-ZH-002', 1248350, 2683420, 412.0, 'EPSG:2056', 45, NULL),
  ('BH-BW-001', 5330200, 471300, 265.0, 'EPSG:25832', 80,
   '[{"label": "drilling_company", "positions": ["masterData"], "type": "literal_string", "value": "Tiefbau GmbH"}]');

INSERT INTO borehole_translations (id, lang_id, long_name, short_name) VALUES
  ('BH-ZH-001', 'de', 'Erdwärmesonde Zürich Nord', 'EWS ZH 1'),
  ('BH-ZH-001', 'en', 'Geothermal probe Zurich North', 'GP ZH 1'),
  ('BH-ZH-002', 'de', 'Baugrundbohrung Oerlikon', 'BG Oe'),
  ('BH-BW-001', 'de', 'Grundwassermessstelle Rheinaue', 'GWM Rh');

INSERT INTO stratigraphy (key, color) VALUES
  ('QUAT', '#fff2ae'), ('OSM', '#f4c67a'), ('OMM', '#d9b38c');
INSERT INTO stratigraphy_translations (key, lang_id, short_name, long_name) VALUES
  ('QUAT', 'de', 'Q', 'Quartär'), ('QUAT', 'en', 'Q', 'Quaternary'),
  ('OSM', 'de', 'OSM', 'Obere Süsswassermolasse'), ('OSM', 'en', 'USM', 'Upper Freshwater Molasse'),
  ('OMM', 'de', 'OMM', 'Obere Meeresmolasse');

INSERT INTO lithologies (key, texture, color) VALUES
  ('gravel', 'gravel.svg', '#e0d0a0'), ('sand', 'sand.svg', '#ffe080'), ('silt', NULL, '#c8b888'),
  ('clay', NULL, '#a8a8a8'), ('marl', NULL, '#b8c8a8'), ('sandstone', NULL, '#d8b070');
INSERT INTO lithology_translations (key, lang_id, long_name, short_name) VALUES
  ('gravel', 'de', 'Kies', 'G'), ('gravel', 'en', 'Gravel', 'G'),
  ('sand', 'de', 'Sand', 'S'), ('sand', 'en', 'Sand', 'S'),
  ('silt', 'de', 'Silt', 'U'), ('clay', 'de', 'Ton', 'T'), ('clay', 'en', 'Clay', 'C'),
  ('marl', 'de', 'Mergel', 'Me'), ('sandstone', 'de', 'Sandstein', 'Sst');

INSERT INTO metadata_translations (key, lang_id, value) VALUES
  ('drilling_company', 'de', 'Bohrfirma'), ('drilling_company', 'en', 'Drilling company'),
  ('drilling_date', 'de', 'Bohrdatum'), ('drilling_date', 'en', 'Drilling date'),
  ('purpose', 'de', 'Zweck'), ('purpose_geothermal', 'de', 'Erdwärme'), ('purpose_geothermal', 'en', 'Geothermal');

INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy, metadata) VALUES
  ('ZH1-1', 'BH-ZH-001', 0, 12, 'QUAT', '[{"label": "water_bearing", "positions": ["lithology"], "type": "bool", "value": true}]'),
  ('ZH1-2', 'BH-ZH-001', 12, 55, 'OSM', NULL),
  ('ZH1-3', 'BH-ZH-001', 55, 120, 'OMM', NULL),
  ('ZH2-1', 'BH-ZH-002', 0, 8.5, 'QUAT', NULL),
  ('ZH2-2', 'BH-ZH-002', 8.5, 45, 'OSM', NULL),
  ('BW1-1', 'BH-BW-001', 0, 30, 'QUAT', NULL),
  ('BW1-2', 'BH-BW-001', 30, 80, 'OMM', NULL);

INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to) VALUES
  (1, 'ZH1-1', 'gravel', 60, NULL, NULL),
  (2, 'ZH1-1', 'sand', 30, NULL, NULL),
  (3, 'ZH1-1', 'silt', 10, NULL, NULL),
  (1, 'ZH1-2', 'marl', 45, NULL, NULL),
  (2, 'ZH1-2', 'sandstone', 45, NULL, NULL),
  (3, 'ZH1-2', 'clay', NULL, 5, 15),
  (1, 'ZH1-3', 'sandstone', 100, NULL, NULL),
  (1, 'ZH2-1', 'gravel', NULL, 40, 60),
  (2, 'ZH2-1', 'sand', NULL, 40, 60),
  (1, 'ZH2-2', 'marl', NULL, NULL, NULL),
  (1, 'BW1-1', 'sand', 70, NULL, NULL),
  (2, 'BW1-1', 'gravel', 30, NULL, NULL),
  (1, 'BW1-2', 'clay', 80, NULL, NULL),
  (2, 'BW1-2', 'silt', 20, NULL, NULL);

-- BH-ZH-001 is vertical for 40 m and then builds up towards the north-east.
INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination) VALUES
  ('BH-ZH-001', 0, 40, 0, 0),
  ('BH-ZH-001', 40, 80, 45, 15),
  ('BH-ZH-001', 80, 120, 45, 30);

INSERT INTO borehole_rights (borehole_id, tvk_user, tvk_group, tvk_web_user) VALUES
  ('BH-ZH-001', 'demo', NULL, NULL),
  ('BH-ZH-002', NULL, 'geologists', NULL),
  ('BH-BW-001', NULL, NULL, 'portal');
