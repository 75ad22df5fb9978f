// The framework's GUI commands as operations. Several runtimes may exist;
// they share nothing beyond the bridge.
import { GUI_COMMAND } from '../generated/vocabulary';
import { createChannel, invoke, onConnectionLost, type ChannelWrapper, type ConnectionLoss } from './webviewBridge';

export interface LogEntry {
  level: 'trace' | 'debug' | 'info' | 'warn' | 'error';
  message: string;
  target?: string;
  data?: unknown;
}

export interface FrontendRuntimeContext {
  os?: string;
  pluginFormat?: string;
  hostFamily?: string;
  hostName?: string;
  processName?: string;
}

export interface ResizeBeginRequest {
  dragId: number;
  width: number;
  height: number;
}
export interface ResizeRequest {
  width: number;
  height: number;
  dragId: number;
}
export interface ResizeEndRequest {
  dragId: number;
}

export class FrontendRuntime {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return invoke<T>(cmd, args);
  }

  createChannel(onMessage?: (message: unknown) => void): ChannelWrapper {
    return createChannel(onMessage);
  }

  onConnectionLost(onLost: (loss: ConnectionLoss) => void, onRestored?: () => void): () => void {
    return onConnectionLost(onLost, onRestored);
  }

  writeToLog(entry: LogEntry): Promise<unknown> {
    return invoke(GUI_COMMAND.write_to_log, { entry });
  }

  focusHostWindow(): Promise<unknown> {
    return invoke(GUI_COMMAND.focus_host_window);
  }

  getFrontendRuntimeContext(): Promise<FrontendRuntimeContext> {
    return invoke<FrontendRuntimeContext>(GUI_COMMAND.get_frontend_runtime_context);
  }

  beginGuiResizeDrag(request: ResizeBeginRequest): Promise<unknown> {
    return invoke('begin_gui_resize_drag', { request });
  }

  requestGuiResize(request: ResizeRequest): Promise<unknown> {
    return invoke('request_gui_resize', { request });
  }

  endGuiResizeDrag(request: ResizeEndRequest): Promise<unknown> {
    return invoke('end_gui_resize_drag', { request });
  }

  applyNativeCursor(cursorIntent: string, reason: string): Promise<unknown> {
    return invoke('apply_native_cursor', { cursorIntent, reason });
  }
}

/** The runtime the page's own code shares. */
export const frontendRuntime = new FrontendRuntime();
