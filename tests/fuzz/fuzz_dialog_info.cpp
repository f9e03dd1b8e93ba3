/*
 * Fuzzes the dialog-info path from parsing through the dialog book to the lamp, trapping when a
 * ringing caller changes across encode and decode.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dialog_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string_view text(reinterpret_cast<const char *>(data), size);
	auto info = vorovedu::parse_dialog_info(text);
	if (info) {
		vorovedu::DialogBook book;
		vorovedu::dialog_book_apply(book, *info);
		const vorovedu::Lamp lamp = vorovedu::derive_lamp(book.dialogs);
		if (lamp.ringing) {
			// The caller's compact text always reads back as it was.
			auto back = vorovedu::decode_caller(vorovedu::encode_caller(*lamp.ringing));
			if (!back || back->call_id != lamp.ringing->call_id ||
			    back->remote_display != lamp.ringing->remote_display)
				__builtin_trap();
		}
	}
	// Arbitrary bytes must reach the decoder too, as the round trip above only hands it the
	// encoder's own output.
	vorovedu::decode_caller(text);
	return 0;
}
