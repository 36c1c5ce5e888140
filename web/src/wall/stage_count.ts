// How many album stages are open over the wall: the wall's drift waits while any is.
let open = 0;

export const openStageCount = () => open;

/** Counts a stage in while it is mounted; call the answer when it goes. */
export function countStage(): () => void {
  open++;
  let counted = true;
  return () => {
    if (counted) open--;
    counted = false;
  };
}
