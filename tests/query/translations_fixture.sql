-- Names, metadata texts, classification names, shares and textures in several languages.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('B1', 0, 0, 0, 'EPSG:2056', 10, '[
     {"label": "owner", "type": "translatable_string", "value": "city", "positions": ["masterData", "metadata"]},
     {"label": "source", "type": "link", "value": {"href": "https://example.org/b1",
        "label": {"type": "translatable_string", "value": "archive"}}, "positions": []},
     {"label": "drilled", "type": "date", "value": "1970-01-01"},
     {"label": "depth", "type": "float", "value": 10.5},
     {"label": "note", "type": "literal_string", "value": "as is"}]'),
  ('B2', 0, 0, 0, 'EPSG:2056', 10, NULL),
  ('B3', 0, 0, 0, 'EPSG:2056', 10, '[]');
INSERT INTO borehole_rights (borehole_id, tvk_user) VALUES ('B1', 'ann');

INSERT INTO borehole_translations (id, lang_id, long_name, short_name) VALUES
  ('B1', 'de', 'Eins', 'E'), ('B1', 'en', 'One', NULL),
  ('B2', 'de', 'Zwei', 'Z'),
  ('B3', 'fr', 'Trois', 'T');
INSERT INTO metadata_translations (key, lang_id, value) VALUES
  ('owner', 'de', 'Eigentümer'), ('owner', 'en', 'Owner'), ('city', 'de', 'Stadt'),
  ('archive', 'en', 'Archive'), ('moist', 'de', 'feucht'), ('moist', 'en-GB', 'damp');

INSERT INTO stratigraphy (key, color) VALUES ('Q', NULL), ('N', NULL);
INSERT INTO stratigraphy_translations (key, lang_id, short_name, long_name) VALUES
  ('Q', 'de', 'Q', 'Quartär'), ('Q', 'en', 'Q', 'Quaternary');
INSERT INTO lithologies (key, texture, color) VALUES
  ('sand', 'sand.txt', '#ffe080'), ('clay', 'clay.txt', NULL), ('marl', '', '#b0c0a0'), ('gravel', NULL, NULL);
INSERT INTO lithology_translations (key, lang_id, long_name, short_name) VALUES
  ('sand', 'de', 'Sand', 'S'), ('sand', 'en', 'Sand', 'Sa'), ('clay', 'de', 'Ton', 'T'), ('marl', 'fr', 'Marne', 'M');

INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, metadata) VALUES
  ('L1', 'B1', 0, 10, '[{"label": "moist"}]'),
  ('L2', 'B2', 0, 10, NULL);
INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to, metadata) VALUES
  (2, 'L1', 'clay', NULL, 10, 20.5, '[{"label": "owner"}]'),
  (1, 'L1', 'sand', 1234.5, NULL, NULL, NULL),
  (1, 'L2', 'sand', 'NaN', NULL, NULL, NULL);
