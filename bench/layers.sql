-- Ten layers from 0 to 124.9 m for every borehole, in the units Q and OSM, each of sand and clay,
-- with their German names: at the step 1.25e-5 a borehole's layer LAS file has 9,992,001 samples.
INSERT INTO stratigraphy (key, color) VALUES ('Q', '#f2e6a0'), ('OSM', '#d9b38c');
INSERT INTO stratigraphy_translations (key, lang_id, long_name, short_name)
  VALUES ('Q', 'de', 'Quartär', 'Q'), ('OSM', 'de', 'Obere Süsswassermolasse', 'OSM');
INSERT INTO lithologies (key) VALUES ('sand'), ('clay');
INSERT INTO lithology_translations (key, lang_id, long_name, short_name)
  VALUES ('sand', 'de', 'Sand', 'S'), ('clay', 'de', 'Ton', 'T');
INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy)
  SELECT id || '-L' || l, id, l * 12.49, l * 12.49 + 12.49, CASE WHEN l < 5 THEN 'Q' ELSE 'OSM' END
  FROM boreholes, generate_series(0, 9) AS l;
INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage)
  SELECT 1, layer_id, 'sand', 60 FROM layers UNION ALL SELECT 2, layer_id, 'clay', 40 FROM layers;
ANALYZE;
