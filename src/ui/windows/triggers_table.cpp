/*
 * Draws the editor's trigger table with ImGui and turns what the user does there into changes to
 * the table's state. A frame has two halves: editor_table draws the header, the add line and the
 * rows while collecting requests, and apply_table_requests carries them out afterwards, so the row
 * list is never changed while it is being drawn. Rows are named by their key, because sorting and
 * deleting move positions; the editing index is derived again from the key at the end. An add is
 * written to the database at once, while edits and deletions stay in the state until the editor
 * saves.
 */
#include "ui/windows/triggers_table.h"

#include <algorithm>

#include <imgui.h>

#include "core/console.h"
#include "core/unicode_text.h"
#include "store/encryption.h"
#include "ui/widgets.h"
#include "ui/window_shell.h"
#include "ui/windows/text_fields.h"

namespace qv {
using ui::wipe_text;

namespace {

// Row heights are measured against these widths before anything is drawn, so the columns are fixed
// and cannot be resized by the user.
constexpr float kTriggerWidth = 120, kReplacementWidth = 200, kSensitiveWidth = 80, kActionsWidth = 100;
constexpr float kHeaderHeight = 24;
constexpr float kTextSize = 14;

// Cuts Unicode white space from both ends, decoding whole characters so that a multi-byte space is
// not split. The result is a view into the argument and lives no longer than it.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_white_space(decode_utf8_at(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const char32_t c = decode_utf8_before(text, end);
        if (!is_unicode_white_space(c)) break;
        std::string tail;
        append_utf8(tail, c);
        // The end moves back by the character's encoded length, for example 3 bytes for U+3000,
        // and never past the start.
        end -= std::min(end - begin, tail.size());
    }
    return text.substr(begin, end - begin);
}

// Stores one added trigger; its id, or the reason it was refused.
Result<std::int64_t> store_added_trigger(const DatabaseHandle& database, const AddRequest& request) {
    // The lock is held until the function returns, so the sign-in read, the encryption and the
    // insert happen under one lock.
    auto conn = lock_database(database);
    if (!conn) return std::move(conn).error();
    MappingRecord record;
    record.trigger = request.trigger;
    record.replacement_format = 0;
    record.is_sensitive = request.is_sensitive;
    if (request.is_sensitive) {
        // The key is derived for the stored user id, so a sensitive trigger needs a stored
        // sign-in; a plain one can be added without. Whether the ID token has expired plays no
        // part here.
        auto token = get_auth_token(**conn);
        if (!token || !token->has_value())
            return Error("Cannot encrypt sensitive trigger '" + request.trigger + "': User not authenticated");
        auto sealed = encrypt_with_user_key((*token)->uid, request.replacement);
        if (!sealed)
            return Error("Failed to encrypt sensitive data for trigger '" + request.trigger + "': " +
                         sealed.error().message());
        // Only the sealed form goes into the record; its plaintext field is left unset.
        record.replacement_encrypted = std::move(*sealed);
    } else {
        record.replacement_plaintext = request.replacement;
    }
    auto id = insert_mapping(**conn, record);
    if (!id)
        return Error("Failed to add mapping to database for trigger '" + request.trigger + "': " + id.error().full());
    return *id;
}

// Closes the add row and wipes what was typed in it.
void close_add_row(TriggerTableState& app) {
    app.adding = false;
    app.add_sensitive = false;
    wipe_text(app.add_trigger);
    wipe_text(app.add_replacement);
}

// Must run after every change that can move or remove rows. With the edit on row 2, deleting row 0
// makes the index 1; if the edited row itself is gone, key and index both end empty.
void sync_editing_index(TriggerTableState& app) {
    app.editing_index.reset();
    if (!app.editing_key) return;
    app.editing_index = row_index(app.rows, *app.editing_key);
    if (!app.editing_index) app.editing_key.reset();  // its row is gone: the edit ends
}

}  // namespace

// Compares bytes, so "Zed" comes before "apple". The sort is stable because the editor sorts on
// every frame: rows with equal triggers must not swap places.
void sort_rows(std::vector<EditorRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const EditorRow& a, const EditorRow& b) { return a.trigger < b.trigger; });
}

// Trimming serves the check only: " a " counts as one character and is refused, but accepted texts
// are passed on with their spaces. No value means the input is valid.
std::optional<std::string> input_hint(std::string_view trigger, std::string_view replacement) {
    const std::string_view t = trim(trigger);
    if (t.empty()) return std::string("Enter a trigger");
    if (t.size() == 1) return std::string("Trigger must be more than 1 character");
    if (trim(replacement).empty()) return std::string("Enter a replacement");
    return std::nullopt;
}

// A trailing line break counts as a further line, so the cursor has room: empty text gives 1,
// "a\n" gives 2, and 20 breaks are capped at 15.
int field_lines(std::string_view text) {
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return std::clamp(lines, 1, 15);
}

// One line needs 20 but gets the minimum of 30, three lines get 60, and the cap of 15 lines limits
// the row to 300.
float add_line_height(bool adding, std::string_view add_replacement) {
    if (!adding) return 30;
    return std::max(30.0f, 20.0f * static_cast<float>(field_lines(add_replacement)));
}

std::optional<std::size_t> row_index(const std::vector<EditorRow>& rows, std::uint64_t key) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == key) return i;
    return std::nullopt;
}

namespace {

// Each added trigger is stored at once; a stored one joins the list and closes the add row. Returns
// true when at least one was stored.
bool apply_adds(TriggerTableState& app, const std::vector<AddRequest>& adds, const DatabaseHandle& database,
                std::optional<std::string>& error_line) {
    bool stored = false;
    for (const AddRequest& request : adds) {
        auto id = store_added_trigger(database, request);
        if (!id) {
            // The add row stays open with its texts, so the user can correct and retry.
            print_err(id.error().message());
            error_line = id.error().message();
            continue;
        }
        // The new row is built from the request instead of being read back, so a sensitive
        // replacement is shown without decrypting it.
        EditorRow row;
        row.id = *id;
        row.trigger = request.trigger;
        row.replacement = request.replacement;
        row.is_sensitive = request.is_sensitive;
        row.replacement_format = 0;
        row.key = app.next_key++;
        // The origin equals the row, so a later save sees no difference and does not write the
        // trigger a second time unless it is edited.
        row.origin = EditorRowOrigin{*id, row.trigger, row.replacement, row.is_sensitive, 0};
        app.rows.push_back(std::move(row));
        sort_rows(app.rows);
        close_add_row(app);
        error_line.reset();
        stored = true;
    }
    return stored;
}

// The last one for a row still listed wins.
void apply_begin_edits(TriggerTableState& app, std::vector<BeginEditRequest>& begins) {
    for (BeginEditRequest& request : begins) {
        if (!row_index(app.rows, request.row_key)) continue;
        app.editing_key = request.row_key;
        // The edit fields may still hold the secret of an earlier edit, so they are wiped before
        // being overwritten.
        wipe_text(app.edit_trigger);
        wipe_text(app.edit_replacement);
        app.edit_trigger = std::move(request.trigger);
        app.edit_replacement = std::move(request.replacement);
        app.edit_sensitive = request.is_sensitive;
    }
}

void apply_edit_saves(TriggerTableState& app, std::vector<EditSaveRequest>& saves) {
    bool edited = false;
    for (EditSaveRequest& request : saves) {
        auto index = row_index(app.rows, request.row_key);
        if (!index) continue;
        // The reference stays valid because the list is sorted only after the loop. The format
        // must be settled before the new text is moved in, as the comparison needs the old one.
        // The row's origin is left alone, which is how the save later recognises the change.
        EditorRow& row = app.rows[*index];
        // A rich-text row keeps its format while its replacement text is left as it was.
        if (request.replacement != row.replacement) row.replacement_format = request.replacement_format;
        row.trigger = std::move(request.trigger);
        row.replacement = std::move(request.replacement);
        row.is_sensitive = request.is_sensitive;
        if (app.editing_key == request.row_key) app.editing_key.reset();
        edited = true;
    }
    if (edited) sort_rows(app.rows);
}

// A deleted row that was stored is remembered for the next save.
void apply_deletes(TriggerTableState& app, const std::vector<std::uint64_t>& keys) {
    for (std::uint64_t key : keys) {
        // Looked up afresh for each key, since every erase shifts the rows behind it. A key given
        // twice is not found the second time and is skipped.
        auto index = row_index(app.rows, key);
        if (!index) continue;
        if (const auto& origin = app.rows[*index].origin)
            app.deleted_rows.push_back(StoredMappingKey{origin->id, origin->trigger});
        // Comes last, because the origin read above lives inside the erased row.
        app.rows.erase(app.rows.begin() + static_cast<std::ptrdiff_t>(*index));
    }
}

}  // namespace

bool apply_table_requests(TriggerTableState& app, TableRequests requests, const DatabaseHandle& database,
                          std::optional<std::string>& error_line) {
    const bool stored = apply_adds(app, requests.add_requests, database, error_line);
    apply_begin_edits(app, requests.begin_edit_requests);
    apply_edit_saves(app, requests.edit_save_requests);
    apply_deletes(app, requests.delete_requests);
    // Last, because each step before it may have moved rows, removed them or changed the editing
    // key.
    sync_editing_index(app);
    return stored;
}

// ---- drawing

namespace {

// Measures with an explicit font and size because no font is pushed at this point. Without a theme
// font it falls back to ImGui's current one, as cell_text does when drawing.
float wrapped_height(std::string_view text, float wrap_width) {
    ImFont* font = theme_font(kTextSize);
    const float size = font ? kTextSize : ImGui::GetFontSize();
    if (!font) font = ImGui::GetFont();
    return font->CalcTextSizeA(size, FLT_MAX, wrap_width, text.data(), text.data() + text.size()).y;
}

// The 10 taken off the width and added to the height are the margins of 5 that cell_text leaves on
// each side. Text 14 high gives 24 and is raised to 30; text 34 high gives 44. The row being
// edited is sized by the text in its edit field instead, so it grows while the user types.
float trigger_line_height(const TriggerTableState& app, std::size_t i) {
    const EditorRow& row = app.rows[i];
    const float h1 = wrapped_height(row.trigger, kTriggerWidth - 10) + 10;
    float h2 = 0;
    if (app.editing_index == i)
        h2 = std::max(30.0f, 20.0f * static_cast<float>(field_lines(app.edit_replacement)));
    else
        h2 = wrapped_height(row.replacement, kReplacementWidth - 10) + 10;
    return std::max({h1, h2, 30.0f});
}

// A cell-wide click area; true on a double-click (or a single click when `single` is set).
bool cell_area(const char* id, float width, float height, bool single = false) {
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::InvisibleButton(id, ImVec2(width, height));
    const bool hit = single ? ImGui::IsItemClicked(ImGuiMouseButton_Left)
                            : ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // The cursor goes back to the cell's corner so that the text is drawn over the click area
    // instead of below it.
    ImGui::SetCursorPos(start);
    return hit;
}

void cell_text(std::string_view text, float cell_width) {
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(start.x + 5, start.y + 5));
    if (ImFont* font = theme_font(kTextSize)) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kText.vec4());
    // The wrap position counts from the already indented cursor, so the text wraps at the cell
    // width less 10, the same width trigger_line_height measured with. If the two differ, text is
    // cut off or leaves a gap.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + cell_width - 10);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // Pops only when the same lookup above found a font to push; the two must stay paired.
    if (theme_font(kTextSize)) ImGui::PopFont();
}

// An item 20 wide in 80 of free space moves right by 30; one that does not fit stays at the left
// edge.
void centre_in_cell(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

// Worked out from the label and padding because the cursor must be placed before the button is
// drawn.
float button_width(const char* label) { return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2; }

// Asks about the item drawn last, so it must directly follow the button the hint belongs to.
void hint_after(const std::optional<std::string>& hint) {
    if (!hint || !ImGui::IsItemHovered()) return;
    ImGui::SameLine();
    ui::coloured_text(*hint, kHintGrey);
}

void header() {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderHeight);
    const char* titles[] = {"Trigger", "Replacement", "Sensitive", "Actions"};
    for (int c = 0; c < 4; ++c) {
        ImGui::TableSetColumnIndex(c);
        if (ImFont* font = theme_font(kTextSize)) ImGui::PushFont(font);
        // The last two titles are centred like the cells below them.
        if (c >= 2) centre_in_cell(ImGui::CalcTextSize(titles[c]).x);
        ImGui::PushStyleColor(ImGuiCol_Text, palette::kText.vec4());
        ImGui::TextUnformatted(titles[c]);
        ImGui::PopStyleColor();
        if (theme_font(kTextSize)) ImGui::PopFont();
    }
}

// The ids and the action button of an input row (the add row, the edit row).
struct InputRow {
    const char* trigger_id;
    const char* replacement_id;
    const char* sensitive_id;
    const char* action;  // "Add", "Save"
};
struct InputRowPressed {
    bool action = false;  // pressed with valid input
    bool cancel = false;
};

// The cells of an input row: the trigger field, the replacement field, the Sensitive checkbox, and
// in "Actions" the highlighted action (refused, with the hint shown while hovered, for invalid
// input) and "Cancel".
InputRowPressed input_row(const InputRow& row, std::string& trigger, std::string& replacement, bool& sensitive,
                          float height) {
    ImGui::TableSetColumnIndex(0);
    ui::text_field(row.trigger_id, trigger, kTriggerWidth - 8);
    ImGui::TableSetColumnIndex(1);
    ui::multiline_field(row.replacement_id, replacement, ImVec2(kReplacementWidth - 8, height - 6));
    ImGui::TableSetColumnIndex(2);
    // An ImGui checkbox is a square as wide as the frame is high.
    centre_in_cell(ImGui::GetFrameHeight());
    ImGui::Checkbox(row.sensitive_id, &sensitive);
    ImGui::TableSetColumnIndex(3);
    // Evaluated after the fields are drawn, so it judges what was typed in this very frame.
    const auto hint = input_hint(trigger, replacement);
    InputRowPressed pressed;
    // The button call stands first so that the button is drawn even when the input is invalid; the
    // other way round it would vanish while a hint applies.
    pressed.action = compact_button(row.action, true) && !hint;
    hint_after(hint);
    ImGui::SameLine();
    pressed.cancel = compact_button("Cancel", false);
    return pressed;
}

void add_line(TriggerTableState& app, TableRequests& requests) {
    const float height = add_line_height(app.adding, app.add_replacement);
    ImGui::TableNextRow(0, height);
    // The id scope keeps this line's "Cancel" button apart from the edit row's, which has the same
    // label.
    ImGui::PushID("add_line");
    if (!app.adding) {
        ImGui::TableSetColumnIndex(0);
        const bool open_trigger = cell_area("##add_trigger_cell", kTriggerWidth, 30);
        ImGui::TableSetColumnIndex(1);
        const bool open_replacement = cell_area("##add_replacement_cell", kReplacementWidth, 30);
        ImGui::TableSetColumnIndex(3);
        centre_in_cell(button_width("Add"));
        const bool add = compact_button("Add", true);
        // The add row does not open while a row is being edited. The input fields appear on the
        // next frame.
        if ((add || open_trigger || open_replacement) && !app.editing_index) app.adding = true;
    } else {
        const auto pressed = input_row({"##add_trigger", "##add_replacement", "##add_sensitive", "Add"},
                                       app.add_trigger, app.add_replacement, app.add_sensitive, height);
        // The texts are copied, not moved, because a refused add leaves them in the row for
        // another try.
        if (pressed.action)
            requests.add_requests.push_back({app.add_trigger, app.add_replacement, 0, app.add_sensitive});
        if (pressed.cancel) close_add_row(app);
    }
    ImGui::PopID();
}

void edit_row(TriggerTableState& app, const EditorRow& row, float height, TableRequests& requests) {
    const auto pressed = input_row({"##edit_trigger", "##edit_replacement", "##edit_sensitive", "Save"},
                                   app.edit_trigger, app.edit_replacement, app.edit_sensitive, height);
    // The format sent here takes effect only if the replacement text was changed; see
    // apply_edit_saves.
    if (pressed.action)
        requests.edit_save_requests.push_back({row.key, app.edit_trigger, app.edit_replacement, 0, app.edit_sensitive});
    // Nothing has to be restored, as typing changes only the edit fields and never the row.
    if (pressed.cancel) app.editing_key.reset(), app.editing_index.reset();
}

void trigger_line(TriggerTableState& app, std::size_t i, float height, TableRequests& requests) {
    const EditorRow& row = app.rows[i];
    ImGui::TableSetColumnIndex(0);
    const bool edit_trigger = cell_area("##trigger_cell", kTriggerWidth, height);
    cell_text(row.trigger, kTriggerWidth);
    ImGui::TableSetColumnIndex(1);
    const bool edit_replacement = cell_area("##replacement_cell", kReplacementWidth, height);
    cell_text(row.replacement, kReplacementWidth);
    ImGui::TableSetColumnIndex(2);
    if (row.is_sensitive) {
        const char* lock = "\xF0\x9F\x94\x90";
        // The font is pushed before measuring, so the symbol is centred by the size it is drawn
        // at.
        ImFont* font = theme_font(16.0f);
        if (font) ImGui::PushFont(font);
        centre_in_cell(ImGui::CalcTextSize(lock).x);
        ImGui::TextUnformatted(lock);
        if (font) ImGui::PopFont();
    }
    ImGui::TableSetColumnIndex(3);
    centre_in_cell(button_width("Edit") + ImGui::GetStyle().ItemSpacing.x + button_width("Delete"));
    // Ignored while another edit or the add row is open, though the button is still drawn.
    if (compact_button("Edit", false) && !app.editing_index && !app.adding) {
        app.editing_key = row.key;
        // Set along with the key so that the rows drawn after this one already see an open edit.
        app.editing_index = i;
        wipe_text(app.edit_trigger);
        wipe_text(app.edit_replacement);
        app.edit_trigger = row.trigger;
        app.edit_replacement = row.replacement;
        app.edit_sensitive = row.is_sensitive;
    }
    ImGui::SameLine();
    // Only noted, because this row is a reference into the list that editor_table is still walking
    // through.
    if (compact_button("Delete", false)) requests.delete_requests.push_back(row.key);
    if (edit_trigger || edit_replacement)
        requests.begin_edit_requests.push_back({row.key, row.trigger, row.replacement, row.is_sensitive});
}

}  // namespace

TableRequests editor_table(TriggerTableState& app) {
    TableRequests requests;
    // All heights are fixed before drawing, so an edit opened or closed midway does not disturb
    // this frame's layout. Entry 0 is the add line, which puts row i at i + 1.
    std::vector<float> heights;
    heights.reserve(app.rows.size() + 1);
    heights.push_back(add_line_height(app.adding, app.add_replacement));
    for (std::size_t i = 0; i < app.rows.size(); ++i) heights.push_back(trigger_line_height(app, i));

    // Leaves 80 below the table but never goes under 180: 500 of free height gives 420, and 200
    // gives 180.
    const float max_height = std::max(180.0f, ImGui::GetContentRegionAvail().y - 80);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoHostExtendX;
    // When ImGui reports the table as not visible, nothing is drawn and EndTable must not be
    // called.
    if (!ImGui::BeginTable("##triggers", 4, flags, ImVec2(0, max_height))) return requests;
    // Keeps the header in view while the rows scroll; ImGui needs this before the first row is
    // begun.
    ImGui::TableSetupScrollFreeze(0, 1);
    const ImGuiTableColumnFlags fixed = ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize;
    ImGui::TableSetupColumn("Trigger", fixed, kTriggerWidth);
    ImGui::TableSetupColumn("Replacement", fixed, kReplacementWidth);
    ImGui::TableSetupColumn("Sensitive", fixed, kSensitiveWidth);
    ImGui::TableSetupColumn("Actions", fixed, kActionsWidth);
    header();
    add_line(app, requests);
    for (std::size_t i = 0; i < app.rows.size(); ++i) {
        ImGui::TableNextRow(0, heights[i + 1]);
        // The key, not the position, is the id, so a widget's state follows its row when the list
        // is sorted again.
        ImGui::PushID(static_cast<int>(app.rows[i].key));
        if (app.editing_index == i) edit_row(app, app.rows[i], heights[i + 1], requests);
        else trigger_line(app, i, heights[i + 1], requests);
        ImGui::PopID();
    }
    ImGui::EndTable();
    return requests;
}

}  // namespace qv
