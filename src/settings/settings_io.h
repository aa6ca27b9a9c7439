// Copies between the public and the internal settings records, settings by name and the configuration text.
#pragma once

#include <string>

#include "kr_enc_vvc.h"
#include "settings/encoder_control.h"
#include "settings/settings.h"

namespace lib_enc_vvc_common {

void public_to_internal(const kr_enc_vvc_settings_t& pub, settings_t& s, layer_settings_t* layers);
void internal_to_public(kr_enc_vvc_settings_t& pub, const settings_t& s, const layer_settings_t* layers);
int32_t map_preset(uint32_t public_preset);

// The three readers report every problem through the error callback and answer false when there was one. A value
// is taken only when it is read whole; a refused one leaves its setting as it was.
bool parse_config_text(const encoder_control_c& control, kr_enc_vvc_settings_t& settings, const char* text,
                       size_t length);
void write_config_text(const kr_enc_vvc_settings_t& settings, std::string& out);
bool set_setting_by_name(const encoder_control_c& control, kr_enc_vvc_settings_t& settings, const char* key,
                         const char* value);
bool set_layer_setting_by_name(const encoder_control_c& control, kr_enc_vvc_layer_settings_t& layer, const char* key,
                               const char* value);
// A copy of the text stored for key; empty when the key was never set.
bool get_extra_option(const char* key, std::string& value);
// Forgets a stored key, as if it had never been set.
void erase_extra_option(const char* key);

void print_general_settings(std::string& out, const settings_t& s);
void print_layer_settings(std::string& out, const layer_settings_t& layer);

}  // namespace lib_enc_vvc_common
