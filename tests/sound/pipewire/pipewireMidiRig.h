#ifndef BATTERLARK_TESTS_SOUND_PIPEWIRE_PIPEWIREMIDIRIG_H
#define BATTERLARK_TESTS_SOUND_PIPEWIRE_PIPEWIREMIDIRIG_H

// The rig of the PipeWire driver's MIDI input tests, on the private daemon
// of pipewireTestRig.h: MIDI sources of the test's own (filters with one
// MIDI output port, physical or not, that send a note at a chosen frame of
// a cycle), a view of the graph's links, and a fixture that installs the
// driver with a listener keeping every message the input hands over.

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Sound.h"
#include "midiInbox.h"
#include "midiListener.h"
#include "pipewireTestRig.h"

namespace {

// A filter "NAME" with one MIDI output port midi_out, marked port.physical
// when asked, as the ALSA MIDI bridge marks a device's port. It sends a
// note-on at the frame asked for of its next cycle, and keeps that cycle's
// start (clock.nsec), length and rate.
class MidiSource {
 public:
  MidiSource(pw_core* core, const std::string& name, bool physical, const std::string& alias) {
    filter_ = pw_filter_new(core, name.c_str(),
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Source",
                                              PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_ALWAYS_PROCESS, "true",
                                              nullptr));
    pw_filter_add_listener(filter_, &listener_, &events, this);
    port_ = pw_filter_add_port(filter_, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                               pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "midi_out",
                                                 PW_KEY_PORT_PHYSICAL, physical ? "true" : "false",
                                                 alias.empty() ? nullptr : PW_KEY_PORT_ALIAS, alias.c_str(), nullptr),
                               nullptr, 0);
    ok_ = port_ && pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) == 0;
  }
  ~MidiSource() {
    spa_hook_remove(&listener_);
    pw_filter_destroy(filter_);
  }

  bool ok() const { return ok_; }

  struct Sent {
    int64_t cycleNs = -1;
    uint32_t frames = 0;
    uint32_t rate = 0;
    uint32_t at = 0;
  };

  // Asks for a note at frame `at` of the next cycle that has it.
  void send(uint32_t at) {
    sent_ = false;
    sendAt_ = static_cast<int>(at);
  }
  bool sent() const { return sent_; }
  Sent last() const { return last_; }
  // The length of the latest cycle, 0 before one ran.
  uint32_t quantum() const { return quantum_; }

 private:
  static void process(void* data, spa_io_position* position) {
    auto* self = static_cast<MidiSource*>(data);
    pw_buffer* buffer = pw_filter_dequeue_buffer(self->port_);
    if (!buffer || !position) return;
    spa_data& d = buffer->buffer->datas[0];
    const auto frames = static_cast<uint32_t>(position->clock.duration);
    self->quantum_ = frames;
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, d.data, d.maxsize);
    spa_pod_frame frame;
    spa_pod_builder_push_sequence(&builder, &frame, 0);
    const int at = self->sendAt_.load();
    if (at >= 0 && static_cast<uint32_t>(at) < frames) {
      self->sendAt_ = -1;
      const uint8_t note[3] = {0x99, 38, 127};
      spa_pod_builder_control(&builder, static_cast<uint32_t>(at), SPA_CONTROL_Midi);
      spa_pod_builder_bytes(&builder, note, sizeof(note));
      self->last_ = {static_cast<int64_t>(position->clock.nsec), frames, position->clock.rate.denom,
                     static_cast<uint32_t>(at)};
      self->sent_ = true;
    }
    spa_pod_builder_pop(&builder, &frame);
    d.chunk->offset = 0;
    d.chunk->size = builder.state.offset;
    d.chunk->stride = 1;
    pw_filter_queue_buffer(self->port_, buffer);
  }

  static constexpr pw_filter_events events = {.version = PW_VERSION_FILTER_EVENTS, .process = process};

  pw_filter* filter_ = nullptr;
  void* port_ = nullptr;
  spa_hook listener_ = {};
  bool ok_ = false;
  std::atomic<int> sendAt_{-1};
  std::atomic<bool> sent_{false};
  Sent last_;
  std::atomic<uint32_t> quantum_{0};
};

// A connection of the test's own to the daemon: the graph's nodes, ports and
// links as its registry states them, and the MIDI sources made on it.
class MidiGraph {
 public:
  ~MidiGraph() { close(); }

  bool open() {
    return connection_.open("midi-graph", [this] {
      registry_ = pw_core_get_registry(connection_.core, PW_VERSION_REGISTRY, 0);
      pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
      return true;
    });
  }

  void close() {
    connection_.stop();
    sources_.clear();
    if (registry_) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    registry_ = nullptr;
    connection_.end();
  }

  MidiSource& addSource(const std::string& name, bool physical, const std::string& alias = "") {
    pw_thread_loop_lock(connection_.loop);
    sources_[name] = std::make_unique<MidiSource>(connection_.core, name, physical, alias);
    pw_thread_loop_unlock(connection_.loop);
    return *sources_[name];
  }

  // The output ports, as node:port, linked to the input port `input`
  // (node:port), in order.
  std::vector<std::string> linkedTo(const std::string& input) {
    pw_thread_loop_lock(connection_.loop);
    std::vector<std::string> found;
    for (const auto& [id, link] : links_) {
      if (fullName(link.second) == input) found.push_back(fullName(link.first));
    }
    pw_thread_loop_unlock(connection_.loop);
    std::sort(found.begin(), found.end());
    return found;
  }

  // The value of a property of the node named `name`, empty when none.
  std::string nodeProperty(const std::string& name, const std::string& key) {
    pw_thread_loop_lock(connection_.loop);
    std::string value;
    for (const auto& [id, node] : nodes_) {
      if (node.name == name && node.props.count(key)) value = node.props.at(key);
    }
    pw_thread_loop_unlock(connection_.loop);
    return value;
  }

 private:
  struct Node {
    std::string name;
    std::map<std::string, std::string> props;
  };
  struct Port {
    uint32_t node;
    std::string name;
  };

  std::string fullName(uint32_t port) const {
    const auto p = ports_.find(port);
    if (p == ports_.end()) return "?";
    const auto n = nodes_.find(p->second.node);
    return (n == nodes_.end() ? "?" : n->second.name) + ":" + p->second.name;
  }

  static uint32_t idIn(const spa_dict* props, const char* key) {
    const char* value = spa_dict_lookup(props, key);
    return value ? static_cast<uint32_t>(std::stoul(value)) : SPA_ID_INVALID;
  }

  static void global(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* self = static_cast<MidiGraph*>(data);
    if (!props) return;
    const std::string kind = type;
    if (kind == PW_TYPE_INTERFACE_Node) {
      Node node;
      const spa_dict_item* item;
      spa_dict_for_each(item, props) node.props[item->key] = item->value ? item->value : "";
      node.name = node.props[PW_KEY_NODE_NAME];
      self->nodes_[id] = node;
    } else if (kind == PW_TYPE_INTERFACE_Port) {
      const char* name = spa_dict_lookup(props, PW_KEY_PORT_NAME);
      self->ports_[id] = {idIn(props, PW_KEY_NODE_ID), name ? name : ""};
    } else if (kind == PW_TYPE_INTERFACE_Link) {
      self->links_[id] = {idIn(props, PW_KEY_LINK_OUTPUT_PORT), idIn(props, PW_KEY_LINK_INPUT_PORT)};
    }
  }

  static void globalRemove(void* data, uint32_t id) {
    auto* self = static_cast<MidiGraph*>(data);
    self->nodes_.erase(id);
    self->ports_.erase(id);
    self->links_.erase(id);
  }

  static constexpr pw_registry_events registryEvents = {
      .version = PW_VERSION_REGISTRY_EVENTS, .global = global, .global_remove = globalRemove};

  TestConnection connection_;
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_ = {};
  std::map<uint32_t, Node> nodes_;
  std::map<uint32_t, Port> ports_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> links_;
  std::map<std::string, std::unique_ptr<MidiSource>> sources_;
};

const char* const MIDI_IN = "batterlark-midi:midi_in";
const std::string NOTE_LOST = "the note never came through";

class PipewireMidiTest : public PipewireDriverTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PipewireDriverTest::SetUp());
    ASSERT_TRUE(graph.open());
    listener = std::make_unique<MidiListener>([this](const MidiMessage& m) {
      // As the drum program plays a note: the probe at the moment it is due.
      if (playNotes && (m.bytes[0] & 0xF0) == 0x90) probe.playAt(0, 255, 128, 1000, m.dueNs);
      std::lock_guard<std::mutex> hold(heardLock);
      heard.push_back(m);
    });
  }

  void TearDown() override {
    listener.reset();
    probe.destroy();
    remove_sound();
    graph.close();
    PipewireDriverTest::TearDown();
  }

  // Installs the driver with these lines as the [midi] section.
  void installWithMidi(const std::string& midiLines) { installPipewire("[midi]\n" + midiLines); }

  std::vector<MidiMessage> takeHeard() {
    std::lock_guard<std::mutex> hold(heardLock);
    std::vector<MidiMessage> taken;
    taken.swap(heard);
    return taken;
  }

  // Sends a note from `source` at frame `at` of a cycle; empty when it was
  // sent and the input handed one message over, `message` getting it, else
  // what went wrong.
  std::string sendAndReceive(MidiSource& source, uint32_t at, MidiSource::Sent& sent, MidiMessage& message) {
    takeHeard();
    source.send(at);
    if (!eventually(milliseconds(1000), [&] { return source.sent(); })) return "the source sent nothing";
    sent = source.last();
    std::vector<MidiMessage> got;
    eventually(milliseconds(500), [&] {
      auto more = takeHeard();
      got.insert(got.end(), more.begin(), more.end());
      return !got.empty();
    });
    if (got.empty()) return NOTE_LOST;
    message = got.front();
    return got.size() == 1 ? "" : std::to_string(got.size()) + " messages came for one note";
  }

  // Sends notes until one comes through: a new link carries nothing until
  // both its ends have their buffers.
  bool throughOnce(MidiSource& source) {
    MidiSource::Sent sent;
    MidiMessage message;
    return eventually(milliseconds(3000), [&] { return sendAndReceive(source, 0, sent, message).empty(); });
  }

  MidiGraph graph;
  // With playNotes, each note-on plays the probe.
  Sound probe;
  std::atomic<bool> playNotes{false};
  std::unique_ptr<MidiListener> listener;
  std::mutex heardLock;
  std::vector<MidiMessage> heard;
};

}  // namespace

#endif
