"""Types of aldrane_mpu: the MPU of the broadcast mixing console, from Python."""

import os
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterable, Iterator, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

_Path = Union[str, "os.PathLike[str]"]
_Name = Union[None, str, int, Iterable[Union[str, int]]]
_Where = Union[None, Mapping[str, Any], Callable[[Any], bool]]
_Since = Union[None, int, "Mark"]
_ProgressFn = Optional[Callable[["Progress"], Any]]

__version__: str

# ----- errors -----

class Error(Exception): ...
class NoUnitError(Error): ...
class AccessDeniedError(Error, PermissionError): ...
class UnitBusyError(Error): ...
class ConnectionLostError(Error, ConnectionError): ...
class SessionRefusedError(Error): ...
class TransferError(Error): ...

class VerifyError(Error):
    result: Any
    def __init__(self, message: str, result: Any = ...) -> None: ...

class IncompleteSnapshotError(Error):
    result: Any
    def __init__(self, message: str, result: Any = ...) -> None: ...

class ApplyStoppedError(Error):
    result: Any
    def __init__(self, message: str, result: Any = ...) -> None: ...

class ExpectTimeout(Error, TimeoutError):
    seen: List[Any]
    lost: int
    def __init__(self, message: str, seen: Sequence[Any] = ..., lost: int = ...) -> None: ...

# ----- reports and events -----

class Quantity(NamedTuple):
    value: float
    unit: str

class Report:
    seq: int
    time: float
    name: str
    opcode: int
    revision: int
    payload_len: int
    record: str
    fields: Dict[str, Any]
    scaled: Dict[str, Quantity]
    problems: List[str]
    raw: bytes
    payload: bytes
    def __init__(self, d: Mapping[str, Any]) -> None: ...
    def get(self, path: str, default: Any = ...) -> Any: ...
    def value(self, path: str) -> Any: ...
    def unit(self, path: str) -> str: ...
    def matches(self, name: _Name = ..., where: _Where = ...) -> bool: ...
    def summary(self) -> str: ...
    def __getitem__(self, path: str) -> Any: ...
    def __contains__(self, path: str) -> bool: ...
    def __getattr__(self, name: str) -> Any: ...

class Event:
    seq: int
    time: float
    name: str
    fields: Dict[str, Any]
    def __init__(self, d: Mapping[str, Any]) -> None: ...
    def get(self, path: str, default: Any = ...) -> Any: ...
    def matches(self, name: _Name = ..., where: _Where = ...) -> bool: ...
    def summary(self) -> str: ...
    def __getitem__(self, path: str) -> Any: ...
    def __contains__(self, path: str) -> bool: ...
    def __getattr__(self, name: str) -> Any: ...

# ----- values -----

class Progress(NamedTuple):
    stage: str
    done: int
    total: int

class Mark(NamedTuple):
    reports: int
    events: int

@dataclass(frozen=True)
class UnitInfo:
    serial: str
    bus_path: str
    identity: str
    manufacturer: str
    description: str
    bus: int
    address: int
    simulated: bool

@dataclass(frozen=True)
class FirmwareVersion:
    id: int
    device: int
    major: int
    minor: int
    build: int
    version: str

@dataclass(frozen=True)
class Identity:
    serial: str
    unit: str
    manufacturer: str
    description: str
    driver_version: str
    firmware: Tuple[FirmwareVersion, ...]
    control_packet_size: int
    data_packet_size: int
    aux_packet_size: int
    speed: int
    config_version: int
    @property
    def host_firmware(self) -> Optional[FirmwareVersion]: ...

@dataclass(frozen=True)
class Profile:
    name: str
    summary: str
    serial: str
    control_packet_size: int
    data_packet_size: int
    aux_packet_size: int
    report_revision: int
    host_firmware: Tuple[int, int]
    answer_latency_ms: int
    metering_interval_ms: int
    program_erase_ms: int
    program_block_ms: int
    session_lease_ms: int

@dataclass
class UploadResult:
    path: str
    version: str
    image_size: int
    bytes: int

@dataclass
class DownloadResult:
    firmware_id: int
    device_id: int
    version: str
    bytes: int
    blocks: int
    programmed: bool = ...
    reported_version: Optional[str] = ...
    file_sha256: Optional[str] = ...
    read_back_sha256: Optional[str] = ...
    verified: Optional[bool] = ...

@dataclass
class CaptureResult:
    path: str
    written: int
    dropped: int

@dataclass
class SnapshotResult:
    path: Optional[str]
    settings: int
    complete: bool
    incomplete: List[Dict[str, Any]]
    snapshot: Any = ...

@dataclass(frozen=True)
class Difference:
    path: str
    family: str
    a: Any
    b: Any
    a_text: str
    b_text: str

@dataclass
class ApplyResult:
    file: str
    warnings: List[str]
    planned: List[str]
    skipped: List[Tuple[str, str]]
    dry_run: bool = ...
    undo_file: Optional[str] = ...
    confirmed: int = ...
    still_differ: List[Difference] = ...
    states: List[Tuple[str, str]] = ...

# ----- the unit -----

def open(
    serial: Optional[str] = ...,
    device: Optional[str] = ...,
    simulator: Union[None, bool, str, "os.PathLike[str]"] = ...,
    faults: Sequence[str] = ...,
    scenario: Union[None, str, "os.PathLike[str]", Sequence[Tuple[int, str]]] = ...,
    *,
    handshake_timeout: float = ...,
    auto_reconnect: bool = ...,
    reconnect_interval: int = ...,
    auto_logon: bool = ...,
    check_host_firmware: bool = ...,
    capture: Optional[_Path] = ...,
) -> Unit: ...
def list_units(simulator: Union[None, bool, str, "os.PathLike[str]"] = ...) -> List[UnitInfo]: ...
def profiles() -> List[Dict[str, str]]: ...
def fault_kinds() -> List[Dict[str, Any]]: ...
def decode_report(frame: bytes) -> Report: ...
def meter_names() -> List[Tuple[int, str]]: ...
def command_frame(name: str, **kwargs: Any) -> bytes: ...

COMMANDS: List[Dict[str, Any]]

class Unit:
    cmd: Commands
    firmware: Firmware
    snapshot: Snapshots
    sim: Simulator
    def close(self) -> None: ...
    def __enter__(self) -> Unit: ...
    def __exit__(self, *exc: Any) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def connection(self) -> str: ...
    @property
    def session(self) -> str: ...
    @property
    def session_key(self) -> int: ...
    @property
    def identity(self) -> Identity: ...
    @property
    def simulated(self) -> bool: ...
    def logon(self, key: Optional[int] = ..., timeout: float = ...) -> int: ...
    def logoff(self, timeout: float = ...) -> None: ...
    def reconnect(self, timeout: float = ...) -> None: ...
    def send_raw(self, opcode: int, payload: bytes = ..., revision: int = ..., payload_len: Optional[int] = ...) -> None: ...
    def sync(self, timeout: float = ...) -> None: ...
    def mark(self) -> Mark: ...
    def expect(self, name: _Name = ..., where: _Where = ..., timeout: Optional[float] = ..., since: _Since = ...) -> Report: ...
    def reports(self, timeout: Optional[float] = ..., since: _Since = ...) -> Iterator[Report]: ...
    def events(self, timeout: Optional[float] = ..., since: _Since = ...) -> Iterator[Event]: ...
    def expect_event(self, name: _Name = ..., where: _Where = ..., timeout: Optional[float] = ..., since: _Since = ...) -> Event: ...
    def health(self, timeout: float = ...) -> Health: ...
    def meters(self, timeout: float = ...) -> Dict[str, Optional[float]]: ...
    def capture(self, path: _Path) -> Capture: ...

class Capture:
    path: str
    result: Optional[CaptureResult]
    def start(self) -> Capture: ...
    def stop(self) -> CaptureResult: ...
    def __enter__(self) -> Capture: ...
    def __exit__(self, exc_type: Any, *exc: Any) -> None: ...

class Health:
    report: Report
    voltages: Dict[str, float]
    temperature: float
    failed_self_tests: List[str]
    supplies: List[Dict[str, Any]]
    def __getattr__(self, name: str) -> Any: ...

class Firmware:
    def versions(self, timeout: float = ...) -> List[FirmwareVersion]: ...
    def upload(
        self, firmware_id: int, path: Optional[_Path] = ..., *, strip_ff: bool = ..., timeout: float = ..., progress: _ProgressFn = ...
    ) -> UploadResult: ...
    def download(
        self,
        firmware_id: int,
        path: _Path,
        version: Union[None, str, Tuple[int, int, int]] = ...,
        *,
        program: bool = ...,
        verify: bool = ...,
        console: Optional[int] = ...,
        timeout: float = ...,
        progress: _ProgressFn = ...,
    ) -> DownloadResult: ...

class Snapshots:
    def take(self, *, timeout: float = ..., progress: _ProgressFn = ...) -> SnapshotResult: ...
    def save(self, path: _Path, *, allow_incomplete: bool = ..., timeout: float = ..., progress: _ProgressFn = ...) -> SnapshotResult: ...
    def diff(
        self, path: _Path, other: Optional[_Path] = ..., *, timeout: float = ..., allow_incomplete: bool = ..., progress: _ProgressFn = ...
    ) -> List[Difference]: ...
    def apply(
        self,
        path: _Path,
        *,
        undo_file: Optional[_Path] = ...,
        force: bool = ...,
        dry_run: bool = ...,
        timeout: float = ...,
        progress: _ProgressFn = ...,
    ) -> ApplyResult: ...

class Simulator:
    def fault(self, *faults: str) -> None: ...
    def scenario(self, steps: Union[str, "os.PathLike[str]", Sequence[Tuple[int, str]]]) -> None: ...
    def unplug(self, for_ms: Optional[int] = ...) -> None: ...
    def replug(self, *, reconnect: bool = ..., timeout: float = ...) -> None: ...
    def clear(self) -> None: ...
    @property
    def profile(self) -> Profile: ...
    def status(self) -> Dict[str, Any]: ...
    def firmware_image(self, firmware_id: int) -> bytes: ...

class Commands:
    """The host commands, one method each (keyword arguments only)."""
    def insrc_label(self, *, source_id: int, short_label: str, long_label: str) -> None:
        """Sets an input's short and long label."""
    def insrc_system_gain(self, *, source_id: int, gain_left: int, gain_right: int) -> None:
        """Sets an input's left and right input gain."""
    def insrc_calibration(self, *, source_id: int, calibration_left: float, calibration_right: float) -> None:
        """Sets an input's left and right calibration."""
    def insrc_channel_mode(self, *, source_id: int, channel_mode: int, phase_left: bool, phase_right: bool) -> None:
        """Sets an input's channel mode and phase reversal."""
    def insrc_phantom(self, *, source_id: int, on: bool) -> None:
        """Switches an input's phantom power."""
    def insrc_location(self, *, source_id: int, location: int) -> None:
        """Sets where an input sits."""
    def insrc_filter(self, *, source_id: int, band: int, frequency: int, active: bool, bandpass: bool, q: float, gain: int) -> None:
        """Sets one filter band of an input (the high-pass filter is band 0)."""
    def insrc_routing_trigger(self, *, source_id: int, master_id: int, trigger_action_off: int, routing_off: int, trigger_action_on: int, routing_on: int) -> None:
        """Sets an input's routing trigger of one master."""
    def insrc_fader(self, *, source_id: int, gain: int) -> None:
        """Moves an input's fader."""
    def insrc_gain_trim(self, *, source_id: int, trim: int) -> None:
        """Sets an input's gain trim."""
    def insrc_pan(self, *, source_id: int, pan: int) -> None:
        """Sets an input's pan."""
    def insrc_aux_send(self, *, source_id: int, gain: int, mode: int) -> None:
        """Sets an input's aux send."""
    def insrc_bus_routing(self, *, source_id: int, bus_id: int, on: bool) -> None:
        """Routes an input to a mix bus, or to PFL (bus 12)."""
    def insrc_routing_mask(self, *, source_id: int, mask: int) -> None:
        """Sets an input's whole bus routing."""
    def insrc_on(self, *, source_id: int, on: bool) -> None:
        """Switches an input on or off."""
    def insrc_control_options(self, *, source_id: int, fader_start: bool, dtx_protect: bool, ext_tallies: bool, restart_stop: bool, prime: bool, cancel_pfl: bool) -> None:
        """Sets an input's control options."""
    def insrc_limiter(self, *, source_id: int, threshold: int, active: bool, decay: int) -> None:
        """Sets an input's limiter."""
    def insrc_compressor(self, *, source_id: int, threshold: int, active: bool, post_gain: int, ratio: int, attack: int, decay: int) -> None:
        """Sets an input's compressor."""
    def insrc_indicator(self, *, source_id: int, value: int) -> None:
        """Sets an input's level indicator mode."""
    def insrc_source_mode(self, *, source_id: int, mode: int) -> None:
        """Sets an input's source mode."""
    def insrc_standard_params(self, *, source_id: int) -> None:
        """Asks for an input's standard parameters."""
    def insrc_processing_params(self, *, source_id: int) -> None:
        """Asks for an input's processing parameters."""
    def insrc_strip_id(self, *, source_id: int) -> None:
        """Asks which strip an input is on."""
    def outsrc_gain(self, *, output_id: int, gain_left: int, gain_right: int) -> None:
        """Sets an output's left and right gain."""
    def outsrc_calibration(self, *, output_id: int, calibration_left: float, calibration_right: float) -> None:
        """Sets an output's left and right calibration."""
    def outsrc_send_source(self, *, output_id: int, send_source_left: int, send_source_right: int) -> None:
        """Sets what an output sends, left and right."""
    def outsrc_format_options(self, *, output_id: int, options: int) -> None:
        """Sets an output's format options."""
    def outsrc_standard_params(self, *, output_id: int) -> None:
        """Asks for an output's parameters."""
    def talkback_config(self, *, send_source_id: int, always_on: bool, rtb_mask: int, rtb_gain: int, rtb_threshold: int, mix_bus_gain: int, otb_gain: int) -> None:
        """Sets the talkback configuration."""
    def otb_control(self, *, target_type: int, target_id: int, active: bool) -> None:
        """Switches talkback to an output, bus or monitor."""
    def monitor_tb_config(self, *, monitor_id: int, max_gain: int, ducked: bool, min_gain: int) -> None:
        """Sets a monitor's volume limits while talking."""
    def monitor_volume(self, *, monitor_id: int, gain: int) -> None:
        """Sets a monitor's volume."""
    def monitor_volume_adjust(self, *, monitor_id: int, gain: int) -> None:
        """Sets a monitor's volume adjustment."""
    def monitor_send_source(self, *, monitor_id: int, source_id: int) -> None:
        """Sets what a monitor listens to."""
    def monitor_grcu_group(self, *, monitor_id: int, member: bool) -> None:
        """Puts a monitor into the headphone group or out."""
    def cr_monitor_select(self, *, preset_id: int) -> None:
        """Selects the control-room preset."""
    def cr_monitor_apf(self, *, on: bool) -> None:
        """Switches the control room's APF."""
    def cr_monitor_split(self, *, on: bool) -> None:
        """Switches the control room's split."""
    def cr_monitor_preview(self, *, on: bool) -> None:
        """Switches the control room's preview."""
    def cr_preset_source(self, *, preset_id: int, source_id: int) -> None:
        """Sets a control-room preset's source."""
    def mixbus_limiter(self, *, mix_bus_id: int, threshold: int, active: bool, decay: int) -> None:
        """Sets a mix bus's main limiter."""
    def mixbus_config(self, *, mix_bus_id: int, mode: int) -> None:
        """Sets a mix bus's mode (its master becomes none)."""
    def mixbus_params(self, *, mix_bus_id: int) -> None:
        """Asks for a mix bus's parameters."""
    def mcs_tally(self, *, tally_id: int, tally_mode: int) -> None:
        """Sets a tally lamp of the media control surface."""
    def strip_edit_mode(self, *, strip_id: int, on: bool) -> None:
        """Switches a strip's edit mode."""
    def strip_assign_source(self, *, strip_id: int, source_id: int) -> None:
        """Assigns a source to a strip."""
    def strip_params(self, *, strip_id: int) -> None:
        """Asks for a strip's parameters (255: every strip)."""
    def get_talkback_config(self) -> None:
        """Asks for the talkback configuration."""
    def get_otb_status(self, *, target_type: int, target_id: int) -> None:
        """Asks whether talkback to an output, bus or monitor is on."""
    def mixer_stats(self) -> None:
        """Asks for the mixer statistics."""
    def monitor_params(self) -> None:
        """Asks for the monitor parameters."""
    def get_monitor_tb_config(self, *, monitor_id: int) -> None:
        """Asks for a monitor's talkback volume limits."""
    def mixer_settings(self, *, signal_on_threshold: int, signal_ovl_threshold: int, fader_start_threshold: int, fader_stop_threshold: int, summing_gain: int, dtx_protect_buses: int, temp_elevated: int, temp_warning: int, temp_critical: int, hum_warning: int, video_tally_options: int, clock_source: int) -> None:
        """Sets the mixer settings."""
    def get_mixer_settings(self) -> None:
        """Asks for the mixer settings."""
    def mixer_clock_source(self, *, external: bool) -> None:
        """Chooses the internal or the external clock."""
    def gpi_config(self, *, circuit_id: int, in_source_id: int, momentary: bool, normally_closed: bool, function_id: int) -> None:
        """Configures a GPIO circuit's input."""
    def gpo_config(self, *, circuit_id: int, in_source_id: int, interval: int, momentary: bool, repeating: bool, normally_closed: bool, function_id: int) -> None:
        """Configures a GPIO circuit's output."""
    def get_gpi_config(self, *, circuit_id: int) -> None:
        """Asks for a GPIO circuit's input configuration."""
    def get_gpo_config(self, *, circuit_id: int) -> None:
        """Asks for a GPIO circuit's output configuration."""
    def softfunc_control(self, *, function_id: int, active: bool) -> None:
        """Switches a soft function."""
    def get_softfunc_in_status(self, *, function_id: int) -> None:
        """Asks for a soft function's input status."""
    def get_softfunc_out_status(self, *, function_id: int) -> None:
        """Asks for a soft function's output status."""
    def firmware_info(self) -> None:
        """Asks for the firmware list."""
    def health_info(self) -> None:
        """Asks for the health report."""
    def session(self, *, active: bool, key: int) -> None:
        """Begins, renews or ends a session (bypasses the unit object's session state)."""
    def host_ready(self) -> None:
        """Tells the unit that the host is ready."""
    def marker(self, *, marker_id: int, param1: int, param2: int) -> None:
        """Sends a marker the unit echoes once it handled what came before."""
    def config_store(self, *, control_flags: int) -> None:
        """Asks for the configuration version, or rewrites the configuration."""
    def mass_update(self, *, active: bool, silent: bool) -> None:
        """Begins or ends a mass update."""
    def console_list(self) -> None:
        """Asks for the console list."""
    def console_list_write(self, *, consoles: Sequence[Mapping[str, int]]) -> None:
        """Writes the console list (the unit reboots)."""
    def console_brightness(self, *, console_id: int, brightness: int) -> None:
        """Sets a console's brightness."""
    def power_control(self, *, module_id: int, rail_id: int, active: bool) -> None:
        """Switches a rail of a power supply."""
    def firmware_upload(self, *, firmware_id: int, source_id: int, sub_request: int, checksum_type: int) -> None:
        """One step of a firmware upload (the firmware API runs whole ones)."""
    def firmware_download(self, *, firmware_id: int, source_id: int, sub_request: int, checksum_type: int) -> None:
        """One step of a firmware download (the firmware API runs whole ones)."""
    def firmware_program(self, *, firmware_id: int, source_id: int, sub_request: int, device_id: int, year: int, month: int, day: int, hour: int, minute: int, second: int) -> None:
        """One step of programming a staged firmware image."""
    def board_tag_read(self, *, board_id: int, device_id: int) -> None:
        """Asks for a board's identification tag."""
    def board_tag_write(self, *, board_id: int, serial_no: str, revision: str, batch: str, manufacturer: str, quality_check: str, year: int, month: int, day: int, hour: int, minute: int, second: int, device_id: int) -> None:
        """Writes a board's identification tag (after write_unlock)."""
    def write_unlock(self, *, key: int) -> None:
        """Unlocks writing the board tags."""
    def ab_direct_write(self, *, address: int, values: Sequence[int]) -> None:
        """Writes audio-board registers."""
    def ab_direct_read(self, *, address: int, count: int) -> None:
        """Reads audio-board registers."""
