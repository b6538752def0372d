// pwLink PROGRAM TARGET: does the one job of a session manager that the
// bench's PipeWire graph needs. Every playback stream whose application.name
// or node.name holds PROGRAM (the ALSA plugin names its streams
// "PipeWire ALSA [program]") gets its ports split into one per channel
// (PortConfig, dsp mode, stereo), and its left and right ports are linked
// to the inputs in_1 and in_2 of the node named TARGET (the recorder, a JACK
// client). A stream that comes again (a reopened device) is linked again.
// Runs until SIGINT or SIGTERM; prints one line per link it makes.

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_PORTS 256
#define MAX_NODES 64

typedef struct {
  uint32_t id;
  uint32_t node;
  int output;
  char channel[16];  // FL/FR for a stream's port, in_1/in_2 for the target's
  int linked;
} Port;

typedef struct {
  uint32_t id;
  struct pw_proxy* proxy;
} StreamNode;

static const char* program;
static const char* targetName;
static uint32_t targetNode = SPA_ID_INVALID;
static struct pw_main_loop* mainLoop;
static struct pw_core* core;
static struct pw_registry* registry;
static Port ports[MAX_PORTS];
static StreamNode streams[MAX_NODES];

static int isStream(uint32_t node) {
  for (int i = 0; i < MAX_NODES; ++i)
    if (streams[i].proxy && streams[i].id == node) return 1;
  return 0;
}

// Asks the stream's node for one port per channel, as a session manager
// does: without it a stream offers no ports that a link can take.
static void configurePorts(uint32_t id) {
  for (int i = 0; i < MAX_NODES; ++i) {
    if (streams[i].proxy) continue;
    struct pw_node* node = pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0);
    if (!node) return;
    streams[i].id = id;
    streams[i].proxy = (struct pw_proxy*)node;
    uint8_t buffer[1024];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    struct spa_audio_info_raw info = {.format = SPA_AUDIO_FORMAT_F32P, .rate = 48000, .channels = 2};
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    struct spa_pod* format = spa_format_audio_raw_build(&builder, SPA_PARAM_Format, &info);
    struct spa_pod* config = spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamPortConfig, SPA_PARAM_PortConfig, SPA_PARAM_PORT_CONFIG_direction,
        SPA_POD_Id(SPA_DIRECTION_OUTPUT), SPA_PARAM_PORT_CONFIG_mode,
        SPA_POD_Id(SPA_PARAM_PORT_CONFIG_MODE_dsp), SPA_PARAM_PORT_CONFIG_format, SPA_POD_Pod(format));
    pw_node_set_param(node, SPA_PARAM_PortConfig, 0, config);
    return;
  }
  fprintf(stderr, "pwLink: too many streams\n");
}

static const char* targetPortFor(const char* channel) {
  if (strcmp(channel, "FL") == 0) return "in_1";
  if (strcmp(channel, "FR") == 0) return "in_2";
  return NULL;
}

static void linkWaitingPorts(void) {
  for (int i = 0; i < MAX_PORTS; ++i) {
    Port* out = &ports[i];
    if (!out->id || !out->output || out->linked || !isStream(out->node)) continue;
    const char* wanted = targetPortFor(out->channel);
    for (int j = 0; wanted && j < MAX_PORTS; ++j) {
      Port* in = &ports[j];
      if (!in->id || in->output || in->node != targetNode || strcmp(in->channel, wanted) != 0) continue;
      char outNode[16], outPort[16], inNode[16], inPort[16];
      snprintf(outNode, sizeof outNode, "%u", out->node);
      snprintf(outPort, sizeof outPort, "%u", out->id);
      snprintf(inNode, sizeof inNode, "%u", in->node);
      snprintf(inPort, sizeof inPort, "%u", in->id);
      struct pw_properties* props = pw_properties_new(
          PW_KEY_LINK_OUTPUT_NODE, outNode, PW_KEY_LINK_OUTPUT_PORT, outPort, PW_KEY_LINK_INPUT_NODE, inNode,
          PW_KEY_LINK_INPUT_PORT, inPort, PW_KEY_OBJECT_LINGER, "true", NULL);
      struct pw_proxy* link = pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link,
                                                    PW_VERSION_LINK, &props->dict, 0);
      pw_properties_free(props);
      if (link) pw_proxy_destroy(link);  // the link lingers on in the graph
      out->linked = 1;
      printf("linked node %u %s -> %s:%s\n", out->node, out->channel, targetName, wanted);
      fflush(stdout);
      break;
    }
  }
}

static void globalAdded(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                        const struct spa_dict* props) {
  (void)data;
  (void)permissions;
  (void)version;
  if (!props) return;
  if (strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (name && strcmp(name, targetName) == 0) targetNode = id;
    const char* application = spa_dict_lookup(props, PW_KEY_APP_NAME);
    int ours = (name && strstr(name, program)) || (application && strstr(application, program));
    if (ours && mediaClass && strcmp(mediaClass, "Stream/Output/Audio") == 0) configurePorts(id);
  } else if (strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    const char* channel = spa_dict_lookup(props, PW_KEY_AUDIO_CHANNEL);
    const char* name = spa_dict_lookup(props, PW_KEY_PORT_NAME);
    const char* monitor = spa_dict_lookup(props, PW_KEY_PORT_MONITOR);
    if (!node || !direction || (monitor && strcmp(monitor, "true") == 0)) return;
    int output = strcmp(direction, "out") == 0;
    // A stream's port is known by its channel, the recorder's by its name.
    const char* key = output ? channel : name;
    if (!key) return;
    for (int i = 0; i < MAX_PORTS; ++i) {
      if (ports[i].id) continue;
      ports[i] = (Port){.id = id, .node = (uint32_t)atoi(node), .output = output};
      snprintf(ports[i].channel, sizeof ports[i].channel, "%s", key);
      break;
    }
  } else {
    return;
  }
  linkWaitingPorts();
}

static void globalRemoved(void* data, uint32_t id) {
  (void)data;
  for (int i = 0; i < MAX_PORTS; ++i)
    if (ports[i].id == id) ports[i].id = 0;
  for (int i = 0; i < MAX_NODES; ++i) {
    if (streams[i].proxy && streams[i].id == id) {
      pw_proxy_destroy(streams[i].proxy);
      streams[i].proxy = NULL;
    }
  }
  if (id == targetNode) targetNode = SPA_ID_INVALID;
}

static const struct pw_registry_events registryEvents = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global = globalAdded,
    .global_remove = globalRemoved,
};

static void quit(void* data, int signal) {
  (void)data;
  (void)signal;
  pw_main_loop_quit(mainLoop);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pwLink PROGRAM TARGET\n");
    return 2;
  }
  program = argv[1];
  targetName = argv[2];
  pw_init(&argc, &argv);
  mainLoop = pw_main_loop_new(NULL);
  struct pw_loop* loop = pw_main_loop_get_loop(mainLoop);
  pw_loop_add_signal(loop, SIGINT, quit, NULL);
  pw_loop_add_signal(loop, SIGTERM, quit, NULL);
  struct pw_context* context = pw_context_new(loop, NULL, 0);
  core = context ? pw_context_connect(context, NULL, 0) : NULL;
  if (!core) {
    fprintf(stderr, "pwLink: cannot connect to the PipeWire daemon\n");
    return 1;
  }
  registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  struct spa_hook listener;
  spa_zero(listener);
  pw_registry_add_listener(registry, &listener, &registryEvents, NULL);
  pw_main_loop_run(mainLoop);
  for (int i = 0; i < MAX_NODES; ++i)
    if (streams[i].proxy) pw_proxy_destroy(streams[i].proxy);
  pw_proxy_destroy((struct pw_proxy*)registry);
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_main_loop_destroy(mainLoop);
  pw_deinit();
  return 0;
}
