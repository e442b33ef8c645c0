-- Boreholes for the methods that give layers their vertical depths or paths, and for the line
-- string: a survey shorter than the layers, none, one that cannot be cut, a borehole without layers.
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) VALUES
  ('P1', 1200000, 2600000, 100, 'EPSG:2056', 30),
  ('P2', 1200000, 2600010, 50, 'EPSG:2056', 10),
  ('P3', 1200010, 2600010, 10, 'EPSG:2056', 30),
  ('P4', 1200100, 2600100, 0, 'EPSG:2056', 0),
  ('P5', 1200003, 2600005, 0, 'EPSG:2056', 0),
  ('W1', 5649824.888, 500000, 200, 'EPSG:25832', 10);

INSERT INTO borehole_rights (borehole_id, tvk_user) VALUES ('P1', 'ann'), ('P3', 'ann');

INSERT INTO stratigraphy (key, color) VALUES ('Q', '#f2e6a0');
INSERT INTO lithologies (key) VALUES ('sand'), ('clay');
INSERT INTO lithology_translations (key, lang_id, long_name, short_name) VALUES ('sand', 'de', 'Sand', 'S');

INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, stratigraphy) VALUES
  ('P1-2', 'P1', 20, 30, 'Q'),
  ('P1-1', 'P1', 0, 5, 'Q'),
  ('P2-1', 'P2', 0, 10, NULL),
  ('P3-1', 'P3', 0, 20, NULL),
  ('P3-2', 'P3', 20, 30, NULL),
  ('W1-1', 'W1', 0, 10, NULL);
INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage) VALUES
  (1, 'P1-1', 'sand', 100), (1, 'P1-2', 'clay', 100);

-- P1: straight down for 10 m, so its second layer begins below the end of the path.
-- P3: straight down for 10 m under two layers down to 30 m: the path cannot be cut.
-- W1: 10 m to the east over 10 m of hole, given as steps.
INSERT INTO directional_data (borehole_id, depth_from, depth_to, azimuth, inclination, dx, dy, tvd) VALUES
  ('P1', 0, 10, 0, 0, NULL, NULL, NULL),
  ('P3', 0, 10, 0, 0, NULL, NULL, NULL),
  ('W1', 0, 10, NULL, NULL, 6, 0, -8);
