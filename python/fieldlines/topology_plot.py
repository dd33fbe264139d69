"""Polar pictures of a footpoint map: one dial per hemisphere, noon up, dawn (06 MLT) right, dusk left
(both hemispheres as seen from above the north pole), latitude circles labelled, each seed's cell
coloured by its topology, the open-closed boundary drawn in black."""
import numpy as np

from ._files import write_atomic
from ._vocabulary import TOPOLOGY_CODES, TOPOLOGY_NAMES
from .plot import picture_format

# Colour of each topology (RGB), fixed so that a picture can be read back by its pixels.
COLOURS = {
    "closed": "#1f77b4",      # blue
    "open_north": "#d62728",  # red
    "open_south": "#d62728",
    "detached": "#2ca02c",    # green
    "inside": "#000000",
    "unknown": "#bdbdbd",     # light grey
}


# MLT (hours) of the ray along which the latitude circles are labelled.
LABEL_MLT = 1.5


def _cmap():
    from matplotlib.colors import BoundaryNorm, ListedColormap
    codes = sorted(TOPOLOGY_CODES.values())
    names = TOPOLOGY_NAMES
    cmap = ListedColormap([COLOURS[names[c]] for c in codes])
    edges = [codes[0] - 0.5] + [0.5 * (a + b) for a, b in zip(codes[:-1], codes[1:])] + [codes[-1] + 0.5]
    return cmap, BoundaryNorm(edges, cmap.N), codes, names


def draw_hemisphere(ax, fmap, hemisphere, boundary=None):
    """Draws one hemisphere of a footpoint map (xarray Dataset of footpoint_map) on a polar axes."""
    cmap, norm, _, _ = _cmap()
    m = fmap.sel(hemisphere=hemisphere)
    lat = m["lat"].values
    mlt = m["mlt"].values
    dl = lat[1] - lat[0] if lat.size > 1 else 1.0
    dm = mlt[1] - mlt[0] if mlt.size > 1 else 24.0
    lat_edges = np.clip(np.append(lat - dl / 2, lat[-1] + dl / 2), 0.0, 90.0)
    mlt_edges = np.append(mlt - dm / 2, mlt[-1] + dm / 2)
    theta = mlt_edges * (2 * np.pi / 24.0)
    colat = 90.0 - lat_edges
    ax.set_theta_zero_location("S")   # MLT 0 at the bottom, 06 right, 12 up, 18 left
    ax.set_theta_direction(1)
    ax.grid(False)
    ax.pcolormesh(theta, colat, m["code"].values.astype(float), cmap=cmap, norm=norm, shading="flat")
    if boundary is not None and hemisphere in list(boundary["hemisphere"].values):
        b = boundary.sel(hemisphere=hemisphere)
        bt = np.append(b["mlt"].values, b["mlt"].values[:1] + 24.0) * (2 * np.pi / 24.0)
        bv = np.append(b["boundary"].values, b["boundary"].values[:1])
        ax.plot(bt, 90.0 - bv, color="black", linewidth=1.5, label="open-closed boundary")
    rmax = 90.0 - float(lat_edges[0])
    ax.set_ylim(0.0, rmax)
    rings = [r for r in (10, 20, 30, 40, 50, 60, 70, 80, 90) if r <= rmax + 1e-9]
    ax.set_yticks(rings)
    ax.set_yticklabels([f"{90 - r:g}°" for r in rings], fontsize=8)
    ax.set_rlabel_position(LABEL_MLT * 15.0)
    ax.set_xticks(np.arange(0, 24, 3) * (2 * np.pi / 24.0))
    ax.set_xticklabels([f"{h:02d}" for h in range(0, 24, 3)])
    ax.grid(True, color="0.3", linewidth=0.5, alpha=0.6)
    ax.set_title(f"{hemisphere} (|MLAT| from the centre, MLT in hours)", fontsize=10)


def save_map(fmap, path, boundary=None, title=None, size=(1200, 650)):
    """Writes the picture of a footpoint map (both hemispheres it holds) to path (PNG, SVG, PDF),
    through a temporary file renamed when complete."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    from matplotlib.patches import Patch
    hems = list(fmap["hemisphere"].values)
    fig = Figure(figsize=(size[0] / 100.0, size[1] / 100.0), dpi=100)
    for i, h in enumerate(hems):
        ax = fig.add_subplot(1, len(hems), i + 1, projection="polar")
        draw_hemisphere(ax, fmap, h, boundary)
    names = _cmap()[3]
    shown = sorted(set(np.unique(fmap["code"].values).tolist()) | {TOPOLOGY_CODES["closed"]})
    handles, labels = [], set()
    for c in reversed(shown):
        label = "open" if names[c].startswith("open") else names[c]
        if label not in labels:
            labels.add(label)
            handles.append(Patch(color=COLOURS[names[c]], label=label))
    if boundary is not None:
        from matplotlib.lines import Line2D
        handles.append(Line2D([], [], color="black", label="open-closed boundary"))
    fig.legend(handles=handles, loc="lower center", ncol=len(handles), fontsize=9, frameon=False)
    fig.suptitle(title or "Field-line topology of the footpoints", fontsize=11)
    fmt = picture_format(path)
    write_atomic(path, lambda tmp: fig.savefig(tmp, format=fmt))
    return fig


def plot_to_pixel(fig, ax, mlt, lat):
    """Pixel (column, row from the top) of (MLT hours, |latitude| degrees) on a saved figure's axes
    (for reading pictures back)."""
    theta = np.asarray(mlt) * (2 * np.pi / 24.0)
    xy = ax.transData.transform(np.column_stack([theta, 90.0 - np.asarray(lat)]))
    h = fig.get_size_inches()[1] * fig.dpi
    return xy[:, 0], h - xy[:, 1]
