-- Quillowind: a dictation app. Press a key anywhere, talk, the text lands at the
-- cursor. Everything said is kept, in folders, so it can be found again.

-- Key/value store for the application settings document.
CREATE TABLE IF NOT EXISTS settings (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

-- Speech-to-text services. One is the default; the others keep their keys so
-- switching back does not mean finding the key again.
CREATE TABLE IF NOT EXISTS providers (
    id         TEXT PRIMARY KEY,
    preset     TEXT NOT NULL,
    name       TEXT NOT NULL,
    base_url   TEXT NOT NULL,
    api_key    TEXT NOT NULL DEFAULT '',
    model      TEXT NOT NULL,
    options    TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- Where takes are filed. Folders nest, and a take need not be in one, so
-- nobody is made to file anything.
CREATE TABLE IF NOT EXISTS folders (
    id         TEXT PRIMARY KEY,
    parent_id  TEXT REFERENCES folders (id) ON DELETE CASCADE,
    name       TEXT NOT NULL,
    position   INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_folders_parent ON folders (parent_id, position);

-- One press of the key: the audio, what was heard, what was delivered, and how
-- long it all took. `transcript` is evidence and is never rewritten; an edit
-- changes `output`, the text that is shown and copied.
CREATE TABLE IF NOT EXISTS takes (
    id                  TEXT PRIMARY KEY,
    folder_id           TEXT REFERENCES folders (id) ON DELETE CASCADE,
    transcript          TEXT NOT NULL DEFAULT '',
    output              TEXT NOT NULL DEFAULT '',
    duration_ms         INTEGER NOT NULL DEFAULT 0,
    latency_ms          INTEGER NOT NULL DEFAULT 0,
    word_count          INTEGER NOT NULL DEFAULT 0,
    transcription_model TEXT NOT NULL DEFAULT '',
    status              TEXT NOT NULL DEFAULT 'ok',
    error               TEXT,
    -- File name inside the recordings directory beside this database.
    audio_file          TEXT,
    -- Amplitude buckets 0..255, space separated. What the waveform draws.
    peaks               TEXT,
    created_at          TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_takes_folder ON takes (folder_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_takes_created ON takes (created_at DESC);
