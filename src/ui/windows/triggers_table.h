// The triggers editor's table: one line per trigger (trigger, replacement, sensitive mark, Edit and
// Delete), an add line at the top, and an edit row in place of a trigger being changed.
//
// What the user asks for while a frame is drawn is collected into TableRequests and applied by the
// editor right after the table, in a fixed order. Requests name rows by their key, not their
// position, so a request can never land on a different row after an earlier one (an add that
// sorts the list, a deletion) has moved the lines; an open edit stays bound to its row the same way.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "ui/theme.h"

namespace qv {

inline constexpr const char* kLockErrorPlaceholder = "***LOCK_ERROR***";
inline constexpr const char* kDecryptionErrorPlaceholder = "***DECRYPTION_ERROR***";
inline constexpr Rgba kHintGrey{160, 160, 160};

// The row as it was stored when the editor loaded it (or when the window added it).
struct EditorRowOrigin {
    std::int64_t id = 0;
    std::string trigger;
    std::string replacement;
    bool is_sensitive = false;
    std::uint8_t replacement_format = 0;
};

// One trigger as the editor holds it.
struct EditorRow {
    std::optional<std::int64_t> id;
    std::string trigger;
    // The plain text, the decrypted text of a sensitive trigger, or a placeholder.
    std::string replacement;
    bool is_sensitive = false;
    std::uint8_t replacement_format = 0;
    // The editor's own name for the row, unique within one window.
    std::uint64_t key = 0;
    // The stored replacement could not be read; `replacement` holds a placeholder.
    bool replacement_unavailable = false;
    std::optional<EditorRowOrigin> origin;
};

// What the table shows and changes: the editor's list of triggers, its open edit and its add line.
struct TriggerTableState {
    // The row shown in edit mode; kept equal to the position of editing_key.
    std::optional<std::size_t> editing_index;
    std::optional<std::uint64_t> editing_key;
    std::vector<EditorRow> rows;
    std::string edit_trigger, edit_replacement;
    bool edit_sensitive = false;
    bool adding = false;
    std::string add_trigger, add_replacement;
    bool add_sensitive = false;
    // Stored rows removed from the list since the last save.
    std::vector<StoredMappingKey> deleted_rows;
    std::uint64_t next_key = 1;
};

// Bytewise by trigger, shorter first on a common prefix; equal triggers keep their order.
void sort_rows(std::vector<EditorRow>& rows);

struct AddRequest {
    std::string trigger;
    std::string replacement;
    std::uint8_t replacement_format = 0;
    bool is_sensitive = false;
};
struct BeginEditRequest {
    std::uint64_t row_key = 0;
    std::string trigger;
    std::string replacement;
    bool is_sensitive = false;
};
struct EditSaveRequest {
    std::uint64_t row_key = 0;
    std::string trigger;
    std::string replacement;
    std::uint8_t replacement_format = 0;
    bool is_sensitive = false;
};

struct TableRequests {
    std::vector<AddRequest> add_requests;
    std::vector<BeginEditRequest> begin_edit_requests;
    std::vector<EditSaveRequest> edit_save_requests;
    std::vector<std::uint64_t> delete_requests;  // row keys
};

// The grey hint for invalid add or edit input: the trimmed trigger must be longer than 1 byte and
// the trimmed replacement not empty. None when the input is valid.
std::optional<std::string> input_hint(std::string_view trigger, std::string_view replacement);

// Lines of a replacement for its field's height: line breaks split it, at least 1, at most 15.
int field_lines(std::string_view text);
// The add line's height: 30, or while adding max(30, 20 x lines of the add replacement).
float add_line_height(bool adding, std::string_view add_replacement);

// Index of the row with that key in the list, if any.
std::optional<std::size_t> row_index(const std::vector<EditorRow>& rows, std::uint64_t key);

// Applies one frame's requests in order: adds (each stored in `database` at once), begin-edits,
// edit-saves, deletes. An add's failure goes to the standard error stream and to `error_line`; a
// stored add clears it. Returns true when at least one trigger was stored.
bool apply_table_requests(TriggerTableState& table, TableRequests requests, const DatabaseHandle& database,
                          std::optional<std::string>& error_line);

// Draws the table (the editor's ImGui context current) and returns what the user asked for.
TableRequests editor_table(TriggerTableState& table);

}  // namespace qv
