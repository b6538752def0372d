#include "pipewireMidiInput.h"

#include <spa/control/control.h>
#include <spa/pod/iter.h>
#include <spa/utils/dict.h>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "driverMessages.h"
#include "midiInbox.h"
#include "midiSettings.h"

namespace {

const char* const NODE_NAME = "batterlark-midi";
// What programs on PipeWire's JACK library take for the client's name: the
// node's description (its nick with jack.short-name), after the application
// name when that differs.
const char* const JACK_CLIENT_NAME = "batterlark";
const char* const PORT_NAME = "midi_in";
const char* const MIDI_FORMAT = "8 bit raw midi";

// A port of the graph as its registry global states it.
struct KnownPort {
  uint32_t node = SPA_ID_INVALID;
  bool output = false;
  bool midi = false;
  PipewireGraphPort names;
};

}  // namespace

// Its maps are the loop thread's; the filter, its port and pw are set
// before the filter is connected and read by its cycle.
struct PipewireMidiInput {
  PipewireLibrary* pw = nullptr;
  pw_core* core = nullptr;
  PipewireMidiTargets targets;
  pw_filter* filter = nullptr;
  void* port = nullptr;
  pw_registry* registry = nullptr;
  spa_hook filterListener = {};
  spa_hook registryListener = {};
  spa_hook coreListener = {};
  int syncSeq = 0;
  pw_filter_events filterEvents = {};
  std::map<uint32_t, std::string> nodeNames;
  std::map<uint32_t, KnownPort> ports;
  // The links made, by the output port each comes from.
  std::map<uint32_t, pw_proxy*> links;
};

namespace {

bool isTrue(const char* value) { return value && std::string(value) == "true"; }

std::string text(const spa_dict* props, const char* key) {
  const char* value = spa_dict_lookup(props, key);
  return value ? value : "";
}

// The events of one cycle, each due at its own frame of the next cycle; the
// cycle starts at the driver's clock.nsec, the time the audio stream's
// cycle takes for its first frame too.
void readEvents(const spa_data& data, const spa_io_position& position) {
  if (!data.data || !data.chunk || position.clock.rate.num != 1 || position.clock.rate.denom == 0) return;
  auto* pod = static_cast<spa_pod*>(spa_pod_from_data(data.data, data.maxsize, data.chunk->offset, data.chunk->size));
  if (!pod || !spa_pod_is_sequence(pod)) return;
  const auto frames = static_cast<uint32_t>(position.clock.duration);
  const auto startNs = static_cast<int64_t>(position.clock.nsec);
  MidiInbox& inbox = midiInbox();
  spa_pod_control* control;
  SPA_POD_SEQUENCE_FOREACH(reinterpret_cast<spa_pod_sequence*>(pod), control) {
    if (control->type != SPA_CONTROL_Midi) continue;
    inbox.push(static_cast<const uint8_t*>(SPA_POD_BODY(&control->value)), SPA_POD_BODY_SIZE(&control->value),
               midiEventDueNs(startNs, frames, control->offset, position.clock.rate.denom));
  }
  inbox.wakeReader();
}

// The graph's cycle, on its real-time thread: no allocation, no lock, and a
// system call only to wake the MIDI thread when a message came.
void process(void* data, spa_io_position* position) {
  auto* input = static_cast<PipewireMidiInput*>(data);
  pw_buffer* buffer = input->pw->filterDequeueBuffer(input->port);
  if (!buffer) return;
  if (position && midiListened() && buffer->buffer->n_datas > 0) readEvents(buffer->buffer->datas[0], *position);
  input->pw->filterQueueBuffer(input->port, buffer);
}

pw_proxy* createLink(PipewireMidiInput& input, uint32_t outputNode, uint32_t outputPort, uint32_t inputNode,
                     uint32_t inputPort) {
  const std::string ids[] = {std::to_string(outputNode), std::to_string(outputPort), std::to_string(inputNode),
                             std::to_string(inputPort)};
  const spa_dict_item items[] = {
      SPA_DICT_ITEM_INIT(PW_KEY_LINK_OUTPUT_NODE, ids[0].c_str()),
      SPA_DICT_ITEM_INIT(PW_KEY_LINK_OUTPUT_PORT, ids[1].c_str()),
      SPA_DICT_ITEM_INIT(PW_KEY_LINK_INPUT_NODE, ids[2].c_str()),
      SPA_DICT_ITEM_INIT(PW_KEY_LINK_INPUT_PORT, ids[3].c_str()),
  };
  const spa_dict props = SPA_DICT_INIT_ARRAY(items);
  return static_cast<pw_proxy*>(
      pw_core_create_object(input.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props, 0));
}

// Links midi_in to every target port not linked yet, once the daemon has
// told both the filter's node and its port.
void linkWaitingPorts(PipewireMidiInput& input) {
  const uint32_t own = input.pw->filterGetNodeId(input.filter);
  if (own == SPA_ID_INVALID) return;
  uint32_t ownPort = SPA_ID_INVALID;
  for (const auto& [id, port] : input.ports) {
    if (port.node == own && !port.output) ownPort = id;
  }
  if (ownPort == SPA_ID_INVALID) return;
  for (const auto& [id, port] : input.ports) {
    if (!port.output || !port.midi || port.node == own || input.links.count(id)) continue;
    if (!isMidiTarget(port.names, input.targets)) continue;
    pw_proxy* link = createLink(input, port.node, id, own, ownPort);
    if (link) input.links[id] = link;
  }
}

void globalAdded(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
  auto& input = *static_cast<PipewireMidiInput*>(data);
  if (!props) return;
  const std::string kind = type;
  if (kind == PW_TYPE_INTERFACE_Node) {
    input.nodeNames[id] = text(props, PW_KEY_NODE_NAME);
    return;
  }
  if (kind != PW_TYPE_INTERFACE_Port) return;
  KnownPort port;
  const std::string node = text(props, PW_KEY_NODE_ID);
  if (node.empty()) return;
  port.node = static_cast<uint32_t>(std::strtoul(node.c_str(), nullptr, 10));
  port.output = text(props, PW_KEY_PORT_DIRECTION) == "out";
  port.midi = text(props, PW_KEY_FORMAT_DSP) == MIDI_FORMAT;
  const auto name = input.nodeNames.find(port.node);
  port.names = {name == input.nodeNames.end() ? "" : name->second, text(props, PW_KEY_PORT_NAME),
                text(props, PW_KEY_PORT_ALIAS), isTrue(spa_dict_lookup(props, PW_KEY_PORT_PHYSICAL))};
  input.ports[id] = port;
  linkWaitingPorts(input);
}

// A port that goes takes its link with it; an id the daemon gives again is
// a new port, to be linked anew.
void globalRemoved(void* data, uint32_t id) {
  auto& input = *static_cast<PipewireMidiInput*>(data);
  input.nodeNames.erase(id);
  input.ports.erase(id);
  const auto link = input.links.find(id);
  if (link == input.links.end()) return;
  input.pw->proxyDestroy(link->second);
  input.links.erase(link);
}

// Once the registry has stated every port there at start: a named port
// that is not among them is told, once, as the JACK driver tells it.
void coreDone(void* data, uint32_t id, int seq) {
  auto& input = *static_cast<PipewireMidiInput*>(data);
  if (id != PW_ID_CORE || seq != input.syncSeq) return;
  for (const std::string& name : input.targets.named) {
    bool there = false;
    for (const auto& [portId, port] : input.ports) {
      there = there || (port.output && port.midi && isMidiTarget(port.names, {{name}, false}));
    }
    if (!there)
      postDriverMessage("PipeWire port " + name + " is not there; " + JACK_CLIENT_NAME + ":" + PORT_NAME +
                        " is linked to it once it is");
  }
}

const pw_core_events coreEvents = {.version = PW_VERSION_CORE_EVENTS, .done = coreDone};

const pw_registry_events registryEvents = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global = globalAdded,
    .global_remove = globalRemoved,
};

// The filter's node id is known once the daemon has bound it, which may come
// after its port's global.
void filterStateChanged(void* data, pw_filter_state, pw_filter_state state, const char*) {
  if (state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING)
    linkWaitingPorts(*static_cast<PipewireMidiInput*>(data));
}

bool connectFilter(PipewireMidiInput& input) {
  PipewireLibrary& pw = *input.pw;
  input.filter = pw.filterNew(
      input.core, NODE_NAME,
      pw.propertiesNew(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "DSP",
                       PW_KEY_NODE_NAME, NODE_NAME, PW_KEY_NODE_DESCRIPTION, JACK_CLIENT_NAME, PW_KEY_NODE_NICK,
                       JACK_CLIENT_NAME, PW_KEY_APP_NAME, JACK_CLIENT_NAME, nullptr));
  if (!input.filter) return false;
  input.filterEvents.version = PW_VERSION_FILTER_EVENTS;
  input.filterEvents.state_changed = filterStateChanged;
  input.filterEvents.process = process;
  pw.filterAddListener(input.filter, &input.filterListener, &input.filterEvents, &input);
  input.port = pw.filterAddPort(input.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                pw.propertiesNew(PW_KEY_FORMAT_DSP, MIDI_FORMAT, PW_KEY_PORT_NAME, PORT_NAME, nullptr),
                                nullptr, 0);
  return input.port && pw.filterConnect(input.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) == 0;
}

}  // namespace

bool isMidiTarget(const PipewireGraphPort& port, const PipewireMidiTargets& targets) {
  const std::string full = port.node + ":" + port.name;
  for (const std::string& name : targets.named) {
    if (name == full || (!port.alias.empty() && name == port.alias)) return true;
  }
  return targets.physical && port.physical;
}

PipewireMidiTargets readPipewireMidiTargets() {
  bool present = false;
  PipewireMidiTargets targets;
  targets.named = midiConnectTargets(present);
  targets.physical = !present;
  return targets;
}

PipewireMidiInput* openPipewireMidiInput(PipewireLibrary& pw, pw_core* core, const PipewireMidiTargets& targets) {
  auto* input = new PipewireMidiInput;
  input->pw = &pw;
  input->core = core;
  input->targets = targets;
  if (!connectFilter(*input)) {
    closePipewireMidiInput(pw, input);
    return nullptr;
  }
  input->registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  if (!input->registry) return input;
  pw_registry_add_listener(input->registry, &input->registryListener, &registryEvents, input);
  // The daemon answers the sync after the registry's globals of the moment.
  pw_core_add_listener(core, &input->coreListener, &coreEvents, input);
  input->syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
  return input;
}

void closePipewireMidiInput(PipewireLibrary& pw, PipewireMidiInput* input) {
  if (!input) return;
  for (const auto& [port, link] : input->links) pw.proxyDestroy(link);
  if (input->registry) {
    spa_hook_remove(&input->coreListener);
    spa_hook_remove(&input->registryListener);
    pw.proxyDestroy(reinterpret_cast<pw_proxy*>(input->registry));
  }
  if (input->filter) {
    spa_hook_remove(&input->filterListener);
    pw.filterDestroy(input->filter);
  }
  delete input;
}
