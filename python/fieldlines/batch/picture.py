"""The batch's picture: the open flux of each grid of a topology batch against the grid order."""
from .._files import write_atomic
from .manifest import DONE, DONE_WITH_WARNINGS

OPEN_FLUX_PICTURE = "open_flux.png"


def open_flux_picture(entries, path):
    """The open flux (GWb, both hemispheres) of each grid against its place in the batch's order,
    from manifest entries (None or failed entries leave gaps); written whole or not at all."""
    import matplotlib
    matplotlib.use("Agg")
    import numpy as np
    from matplotlib.figure import Figure

    n = len(entries)
    flux = {h: np.full(n, np.nan) for h in ("north", "south")}
    for i, e in enumerate(entries):
        t = (e or {}).get("topology") if (e or {}).get("status") in (DONE, DONE_WITH_WARNINGS) else None
        for h in flux:
            v = (t or {}).get("open_flux_wb", {}).get(h)
            if v is not None:
                flux[h][i] = abs(v) / 1e9
    fig = Figure(figsize=(8, 4.5), dpi=100)
    ax = fig.add_subplot(1, 1, 1)
    x = np.arange(n)
    for h, colour in (("north", "#d62728"), ("south", "#1f77b4")):
        ax.plot(x, flux[h], marker="o", color=colour, label=f"{h} |open flux|")
    ax.set_xlabel("grid (order of the batch)")
    ax.set_ylabel("open magnetic flux (GWb)")
    ax.set_title("Open flux through the inner sphere per grid")
    ax.grid(True, alpha=0.4)
    ax.legend()
    write_atomic(path, lambda tmp: fig.savefig(tmp, format="png"))
