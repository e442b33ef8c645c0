-- The borehole database as the server reads it: fifteen tables. The server only reads; this
-- file is for tests and the demo. Columns the server reads into required fields are NOT NULL.

CREATE TABLE boreholes (
    id           text PRIMARY KEY,
    northing     double precision NOT NULL,
    easting      double precision NOT NULL,
    elevation    double precision NOT NULL,
    srs          text NOT NULL,
    total_length double precision NOT NULL,
    metadata     jsonb
);

CREATE TABLE borehole_translations (
    id         text NOT NULL REFERENCES boreholes (id),
    lang_id    text NOT NULL,
    long_name  text,
    short_name text,
    PRIMARY KEY (id, lang_id)
);

CREATE TABLE stratigraphy (
    key   text PRIMARY KEY,
    color text
);

CREATE TABLE stratigraphy_translations (
    key        text NOT NULL REFERENCES stratigraphy (key),
    lang_id    text NOT NULL,
    short_name text,
    long_name  text,
    PRIMARY KEY (key, lang_id)
);

CREATE TABLE layers (
    layer_id     text NOT NULL,
    borehole_id  text NOT NULL REFERENCES boreholes (id),
    depth_from   double precision NOT NULL,
    depth_to     double precision NOT NULL,
    stratigraphy text,
    metadata     jsonb
);
CREATE INDEX layers_borehole_id ON layers (borehole_id);
CREATE INDEX layers_layer_id ON layers (layer_id);

CREATE TABLE lithologies (
    key     text PRIMARY KEY,
    texture text,
    color   text
);

CREATE TABLE lithology_translations (
    key        text NOT NULL REFERENCES lithologies (key),
    lang_id    text NOT NULL,
    long_name  text,
    short_name text,
    PRIMARY KEY (key, lang_id)
);

CREATE TABLE layer_lithologies (
    litho_rank      integer NOT NULL,
    layer_id        text NOT NULL,
    key             text NOT NULL,
    percentage      double precision,
    percentage_from double precision,
    percentage_to   double precision,
    metadata        jsonb
);
CREATE INDEX layer_lithologies_layer_id ON layer_lithologies (layer_id);

CREATE TABLE directional_data (
    borehole_id    text NOT NULL REFERENCES boreholes (id),
    depth_from     double precision,
    depth_to       double precision,
    azimuth        double precision,
    inclination    double precision,
    measured_depth double precision,
    dx             double precision,
    dy             double precision,
    tvd            double precision
);
CREATE INDEX directional_data_borehole_id ON directional_data (borehole_id);

-- log_format: 'LAS_INTERNAL' (log holds the LAS text), 'LAS_EXTERNAL' (log names a file below
-- data_storage) or 'IN_DATABASE' (values in borehole_log_info and borehole_log_value).
CREATE TABLE borehole_logs (
    borehole_id text NOT NULL REFERENCES boreholes (id),
    log_format  text NOT NULL,
    log         bytea NOT NULL
);
CREATE INDEX borehole_logs_borehole_id ON borehole_logs (borehole_id);

CREATE TABLE borehole_log_info (
    log_id      text PRIMARY KEY,
    borehole_id text NOT NULL REFERENCES boreholes (id),
    name        text NOT NULL,
    description text,
    unit        text
);

CREATE TABLE borehole_log_value (
    value_id text NOT NULL,
    depth    double precision NOT NULL,
    value    double precision,
    log_id   text NOT NULL REFERENCES borehole_log_info (log_id)
);
CREATE INDEX borehole_log_value_log_id ON borehole_log_value (log_id);

CREATE TABLE metadata_translations (
    key     text NOT NULL,
    lang_id text NOT NULL,
    value   text NOT NULL,
    PRIMARY KEY (key, lang_id)
);

-- A grant matches a caller through any one of the three grantee columns; NULL matches nothing.
CREATE TABLE borehole_rights (
    borehole_id  text,
    tvk_user     text,
    tvk_group    text,
    tvk_web_user text
);
CREATE INDEX borehole_rights_borehole_id ON borehole_rights (borehole_id);

CREATE TABLE log_rights (
    log_id       text NOT NULL,
    borehole_id  text NOT NULL,
    tvk_user     text,
    tvk_group    text,
    tvk_web_user text
);
CREATE INDEX log_rights_borehole_id ON log_rights (borehole_id);
